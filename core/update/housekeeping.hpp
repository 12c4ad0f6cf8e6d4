#pragma once
// Add-on housekeeping in the game folder: finding hand-installed or left-over add-on files,
// deciding whether an add-on is wanted, keeping and restoring the backups of what an add-on
// overwrote, and retiring add-ons that left the catalogue.
//
// Every deletion and move walks the game folder one real folder at a time (GameDir), so a
// symbolic link in the game folder never carries one of them outside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/aside_account.hpp"
#include "core/update/state.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// The fields of a catalogue add-on that housekeeping reads.
struct AddonFacts {
  std::string id;
  bool default_ = false;
  std::string inject;
  std::vector<std::string> conflicts;
};

// From any record with the catalogue add-on's field names (id, default_, inject, conflicts).
template <class Component>
AddonFacts addon_facts(const Component& c) {
  return AddonFacts{c.id, c.default_, c.inject, c.conflicts};
}
template <class Components>
std::vector<AddonFacts> addon_facts_of(const Components& all) {
  std::vector<AddonFacts> out;
  for (const auto& c : all) out.push_back(addon_facts(c));
  return out;
}

std::vector<std::string> find_conflicts(const std::filesystem::path& game, const AddonFacts& addon);
bool component_wanted(const std::filesystem::path& game, const AddonFacts& addon,
                      const std::map<std::string, bool>& choices);
std::vector<std::string> find_old_copies(const std::filesystem::path& game,
                                         const std::vector<AddonFacts>& addons);

// An add-on's backup holds a copy of each file of the player's that the add-on wrote over, at
// its path. A copy counts only for a path the add-on's record lists: the record is written
// before the add-on places any file (pending_record.hpp), so a copy for any other path stands
// for a file the add-on never wrote over; it is stale, never put back, and the add-on's next
// run backs up the file standing there then in its place (back_up_before_install).

// ".obryn_launcher/backup", the folder of every add-on's backup, relative to the game folder.
std::string backups_rel();
// ".obryn_launcher/backup/{sanitized id}" below the game folder; none for an id that keeps no
// character (it would name the folder of every add-on's backups).
std::optional<std::filesystem::path> backup_dir(const std::filesystem::path& game, std::string_view id);
// The same relative to the game folder ("/" between names), the one place that names it; empty
// for such an id.
std::string backup_rel(std::string_view id);
// A backup copy of the file `name` is written under a temporary made from this prefix
// (create_unique_temp_at) and takes its name once whole; a copy killed part-way leaves it.
std::string backup_temp_prefix(std::string_view name);
bool is_backup_temporary(std::string_view name);
// Copies the add-on's backup copies of `paths` (exact spelling) back to their places in the game
// folder, through `disk`: each file flushed under a temporary and renamed into place, each folder
// made on the way flushed into its parent and the file's folder flushed, so that once a path is
// seen to a power cut cannot take its copy back away. A path with no copy in the backup is passed
// over. No link in the game folder is followed, in the backup or on the way back. The backup
// folder stays (drop_backup). Each path comes with the digest the add-on's record gives the file
// it wrote there (empty: unknown, a run cut before its record was whole). A copy goes back only over
// nothing or bytes the launcher placed (launcher_wrote: that digest, or a cached manifest's for
// the path, as another add-on's file left there); where the player has put other bytes since, their file stays and
// the copy is kept aside (keep_copy_aside): that path is seen to, with where its copy went, and
// no failure. Tells which paths are seen to (put back and flushed, already holding the copy's
// bytes, kept aside, or with no copy to put back) beside the first failure.
struct Restored {
  std::set<std::string> back;
  std::map<std::string, std::string> kept_aside;  // path -> where its copy went
  std::optional<UpdateError> failure;
};
Restored restore_copies(const GameDir& game, std::string_view id, const std::map<std::string, StateFile>& paths,
                        Disk& disk);
// Deletes the add-on's backup folder with everything below it, never through a link, each folder
// listed through `disk`. A part that stays is the answer ("{backup}/{path}: cannot be deleted:
// {reason}"); no backup folder is success.
std::expected<void, UpdateError> drop_backup(const GameDir& game, std::string_view id, Disk& disk);
// Deletes every backup folder whose add-on's record lists no file (a run cut before its
// record, a take-out cut after it deleted the record): nothing of it is ever put back. A
// record that is there but cannot be read keeps its backup. Decides from `reading` alone; a
// backup that cannot be deleted whole is the answer, the others still go.
class AddonReading;
std::expected<void, UpdateError> drop_unrecorded_backups(const AddonReading& reading);

struct MoveContext {
  std::filesystem::path game;
  std::string destination;  // a folder relative to the game folder, "/" between names
  std::vector<std::string> moved;
  Disk* disk = &real_disk();
  std::vector<NotMoved> failed;  // what stayed, in the order tried
};
// Moves the regular file at `path` to the same place below the destination (move_aside through
// the context's disk: never over what stands there, a free name beside it instead). The moved
// path is added to `moved`; one that stays, to `failed` with why.
void move_to_backup(MoveContext& context, std::string_view path);

// Moves old add-on copies to ".obryn_cache/old-addons-{unix seconds}" through `disk`; answers
// what moved and what stayed (the context).
MoveContext prepare_game_folder(const std::filesystem::path& game, const std::vector<AddonFacts>& addons,
                                std::uint64_t unix_seconds, Disk& disk = real_disk());

// Deletes in "Obryn_DLLs" the leftover copies ("{library}.dll.{suffix}") of a library a catalogue
// add-on injects, an add-on's record lists or LoadScoreboard.dll, unless the game files record
// a library of that name; answers "Obryn_DLLs/{name}" per deleted file. Decides from `reading`
// alone and lists through its disk: a folder that cannot be listed is the answer, nothing deleted.
class AddonReading;
std::expected<std::vector<std::string>, UpdateError> remove_dll_leftovers(const AddonReading& reading,
                                                                         const std::vector<AddonFacts>& addons);
// Takes out (take_out_addon, through `disk`) every add-on with a record that the catalogue no
// longer lists, drops the backups no record stands for (drop_unrecorded_backups), and
// LoadScoreboard.dll unless an add-on still injects it; answers "{id}: {path}" per file taken
// out, then "retired: Obryn_DLLs/LoadScoreboard.dll". Each add-on that could not be taken out
// is added to `failed` (when given) with why, and a state folder that does not open with no
// id; the others are still taken out.
struct TakeOutFailure;
// A reading of the add-ons that cannot be taken is added to `failed` with no id, and nothing is
// taken out.
std::vector<std::string> retire_obsolete_addons(const std::filesystem::path& game,
                                                const std::vector<AddonFacts>& addons,
                                                std::vector<TakeOutFailure>* failed = nullptr,
                                                Disk& disk = real_disk(), std::vector<KeptAside>* kept = nullptr);
// The same from `reading` (kept up to date with what the take-outs change). The player's newer
// files whose copies the take-outs kept aside are added to `kept`, also those of a take-out that
// stopped part-way.
std::vector<std::string> retire_obsolete_addons(AddonReading& reading, const std::vector<AddonFacts>& addons,
                                                std::vector<TakeOutFailure>* failed = nullptr,
                                                std::vector<KeptAside>* kept = nullptr);

struct InjectedContext {
  std::set<std::string> injected;  // the catalogue's inject names, lower-cased
  std::filesystem::path game;
  InstallTarget game_state;
};
InjectedContext injected_context(const std::filesystem::path& game,
                                 const std::vector<AddonFacts>& addons);
// Takes the library `name` out of every launch configuration (set_injected_recorded, through
// `disk`) unless a catalogue add-on injects it; the first part that fails is the answer.
std::expected<void, UpdateError> unlink_injected_dll(const GameDir& game, const InjectedContext& context,
                                                     std::string_view name, Disk& disk);

}  // namespace obryn
