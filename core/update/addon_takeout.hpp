#pragma once
// Taking one add-on out of the game folder: the one way the update job's sync, the launch
// guard, the retirement of add-ons the catalogue dropped and the removal of the mod take an
// add-on out, whether its last run completed or was cut part-way.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/aside_account.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// The install that keeps a path: "" for the game files (state.json), otherwise an add-on's id,
// with the digest its record gives the file (empty in an early record).
struct Keeper {
  std::string id;
  std::string sha;
};
// What the installs other than `own` record: each path, spelled exactly as recorded (the file
// system tells two spellings apart, so two spellings are two files), with the install that
// keeps it: the game files when they record it, otherwise the first other add-on found. An
// add-on's record that is there but cannot be read counts as listing every path its backup
// holds a copy of (with no digest), so no copy is taken for nobody's.
std::map<std::string, Keeper> recorded_elsewhere(const AddonReading& reading, const InstallTarget& own);

// A record of the add-on that is there but cannot be read is the answer ("{state folder}/{state
// file}: cannot be read: {reason}"), nothing touched: without it nothing tells the add-on's files
// from the player's. For each file the add-on's record lists (early or complete):
// - no other install records the path: when the add-on's backup holds a copy of it, the copy
//   (the player's file the add-on wrote over) is put back, only over nothing or bytes the
//   launcher placed (restore_copies: a file the player put there since stays, the copy is kept
//   aside and the answer says so); otherwise the file is deleted when it holds the digest the
//   record gives it or a cached manifest's (launcher_wrote), and left as the player's when not.
// - another add-on records it: the file stays theirs, and this add-on's copy of the path, the
//   player's file, is handed over into that add-on's backup (moved, replacing whatever copy it
//   held; then both folders flushed), so that the player's file comes back when the last
//   add-on that wrote over it goes. Only when that add-on's backup already holds a copy and
//   this one holds the very file its record gives the path (an older launcher backed up one
//   add-on's file into the other's backup) is this copy dropped instead: the other backup
//   holds the player's.
// - the game files record it: the file stays theirs; the copy goes with the backup folder.
// Only one backup holds a copy of a path at a time: a run backs up no path another install
// records (back_up_before_install).
//
// Then the rebuild and copy temporaries beside the recorded files and the record's own
// temporaries go, the copies are put back and flushed (restore_copies), the record goes and then
// the backup folder (drop_backup) with every copy no record stands for, so nothing of the add-on
// and no backup stays. Cut at any point (a crash, a kill), the record or the backup that the
// rest needs is still there, and the next take-out completes the job; one with no record puts
// back nothing and drops the backup. Every step goes through the game folder opened once;
// nothing follows a link in the game folder; writes, flushes and renames go through `disk`.
//
// Every decision comes from `reading` (taken at the step's start; the take-out keeps it up to date
// with what it changes), so nothing is decided from a record, listing or copy that could not be
// read: a reading that cannot be taken is the answer and nothing is touched.
//
// A part that fails (a copy that cannot be put back, read or handed over, a file of the add-on
// that cannot be deleted, a record that cannot be rewritten or deleted, a backup folder that
// cannot be emptied) is the answer, the file named; the other paths are still seen to. The record then
// keeps only the paths not yet seen to: a copy once back and flushed, a file once deleted, leaves
// it, so that the next take-out neither puts an old copy back over a file the player changed
// since nor deletes one the player put there. The backup stays for the paths still listed, and
// the next take-out completes the job once the cause is gone.
//
// A file the player changed since the add-on wrote it, standing where a copy was to go back, is
// no failure: it stays, its copy is kept aside, and the take-out completes, telling where the
// copy went (and writing it to the log).
//
// A take-out that fails part-way answers, beside its failure, what it did before: the files that
// went and the copies kept aside (also one whose flush failed after it moved).
struct TakenOut {
  std::vector<std::string> taken;  // the recorded paths where a file of the add-on went, in record order
  std::vector<KeptAside> kept;
  friend bool operator==(const TakenOut&, const TakenOut&) = default;
};
struct TakeOutStopped : UpdateError {
  TakeOutStopped(UpdateError error, TakenOut done = {}) : UpdateError(std::move(error)), done(std::move(done)) {}
  TakenOut done;
};
using TakeOut = std::expected<TakenOut, TakeOutStopped>;
TakeOut take_out_addon(AddonReading& reading, std::string_view id);
// The same from a reading of its own through `disk`.
TakeOut take_out_addon(const std::filesystem::path& game, std::string_view id, Disk& disk = real_disk());
TakeOut take_out_addon(const GameDir& game, std::string_view id, Disk& disk = real_disk());

// An add-on that could not be taken out, why, and what its take-out did before it stopped; or,
// with no id, a part of a larger step that stays: its path below the game folder, what befell it
// ("undeleted", "elsewhere" for a folder on another file system or mount, "unread", "unmoved")
// and the system's cause, where the step knows them.
struct TakeOutFailure {
  std::string id;
  UpdateError error;
  TakenOut done = {};
  std::string path = {};
  std::string what = {};
  std::error_code cause = {};
  friend bool operator==(const TakeOutFailure&, const TakeOutFailure&) = default;
};

// Before a run of a version that no longer lists some of the files the add-on's record lists:
// of those, each that another install records is left to it (as take_out_addon does) and each
// the backup holds a copy of gets the player's file back, and both leave the record, so the
// run neither deletes another install's file nor the player's copy goes stale unused. The run
// deletes the rest, as for any file a new version drops. The copies are back and flushed before
// the record changes: cut at any point, the next run or take-out completes it. A copy that
// cannot be put back or handed over stays in the record and is the answer; those seen to leave
// it. A copy kept aside (the player changed the file since) is added to `kept`, when given.
std::expected<void, UpdateError> give_back_unlisted(AddonReading& reading, std::string_view id, const Manifest& manifest,
                                                    std::vector<KeptAside>* kept = nullptr);
std::expected<void, UpdateError> give_back_unlisted(const GameDir& game, std::string_view id,
                                                    const Manifest& manifest, Disk& disk = real_disk());

}  // namespace obryn
