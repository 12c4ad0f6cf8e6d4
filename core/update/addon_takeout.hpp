#pragma once
// Taking one add-on out of the game folder: the one way the update job's sync, the launch
// guard, the retirement of add-ons the catalogue dropped and the removal of the mod take an
// add-on out, whether its last run completed or was cut part-way.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/state.hpp"

namespace obryn {

// The install that keeps a path: "" for the game files (state.json), otherwise an add-on's id,
// with the digest its record gives the file (empty in an early record).
struct Keeper {
  std::string id;
  std::string sha;
};
// What the installs other than `own` record: each path, spelled exactly as recorded (the file
// system tells two spellings apart, so two spellings are two files), with the install that
// keeps it: the game files when they record it, otherwise the first other add-on found.
std::map<std::string, Keeper> recorded_elsewhere(const GameDir& game, const InstallTarget& own);

// For each file the add-on's record lists (early or complete):
// - no other install records the path: when the add-on's backup holds a copy of it, the copy
//   (the player's file the add-on wrote over) is put back; otherwise the file is deleted.
// - another add-on records it: the file stays theirs, and this add-on's copy of the path, the
//   player's file, is handed over into that add-on's backup (moved, replacing whatever copy it
//   held), so that the player's file comes back when the last add-on that wrote over it goes.
//   Only when that add-on's backup already holds a copy and this one holds the very file its
//   record gives the path (an older launcher backed up one add-on's file into the other's
//   backup) is this copy dropped instead: the other backup holds the player's.
// - the game files record it: the file stays theirs; the copy goes with the backup folder.
// Only one backup holds a copy of a path at a time: a run backs up no path another install
// records (back_up_before_install).
//
// Then the rebuild and copy temporaries beside the recorded files and the record's own
// temporaries go, the copies are put back (restore_backup), the record goes and then the backup
// folder (drop_backup) with every copy no record stands for, so nothing of the add-on and no
// backup stays. Cut at any point (a crash, a kill), the record or the backup that the rest
// needs is still there, and the next take-out completes the job; one with no record puts back
// nothing and drops the backup. Every step goes through the game folder opened once; nothing
// follows a link in the game folder; failures are passed over. Answers the recorded paths
// where a file of the add-on went, in record order.
std::vector<std::string> take_out_addon(const std::filesystem::path& game, std::string_view id);
std::vector<std::string> take_out_addon(const GameDir& game, std::string_view id);

// Before a run of a version that no longer lists some of the files the add-on's record lists:
// of those, each that another install records is left to it (as take_out_addon does) and each
// the backup holds a copy of gets the player's file back, and both leave the record, so the
// run neither deletes another install's file nor the player's copy goes stale unused. The run
// deletes the rest, as for any file a new version drops. The copies are back before the record
// changes: cut at any point, the next run or take-out completes it.
void give_back_unlisted(const GameDir& game, std::string_view id, const Manifest& manifest);

}  // namespace obryn
