#pragma once
// One checked reading of the add-on state in the game folder: every install's record, every
// backup's copies. A step that deletes or overwrites files (the backup before a run, a take-out,
// the keeper check, retirement, housekeeping, removal, Play's guard) takes it once at its start
// and hands it to each of its parts, so that no part reads a record or a listing on its own and
// none acts past a read that could not be made.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/state.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// An add-on with a record in the state folder.
struct AddonRecord {
  std::string id;  // as its state file names it
  // Its record; the error when it is there but cannot be read (cut short, over the cap, not a
  // record, a failed read). Steps read such a record as listing every copy its backup holds.
  std::expected<State, std::error_code> record;
};

class AddonReading {
 public:
  // Reads through `game`, which must outlive the reading: the game files' record, the state
  // folder's listing and every add-on record in it, the backups folder's listing and every
  // backup's copies, the listings through `disk` (Disk::list_at). No state or backups folder is
  // none (ENOENT); any other failure of those, of state.json or of a backup's listing is the
  // answer, naming the file or folder and why ("{path}: cannot be read: {reason}"). An add-on
  // record that cannot be read is no failure here: it is kept as such (AddonRecord).
  static std::expected<AddonReading, UpdateError> take(const GameDir& game, Disk& disk = real_disk());

  const GameDir& game() const { return *game_; }
  Disk& disk() const { return *disk_; }
  const State& game_files() const { return game_files_; }
  // In the state folder's listing order.
  const std::vector<AddonRecord>& addons() const { return addons_; }
  // The add-on whose state file `id` names (compared in that file's form); none without a record.
  const AddonRecord* addon(std::string_view id) const;
  // What the add-on's backup holds (copies_below), whether or not it has a record.
  const std::set<std::string>& copies(std::string_view id) const;
  // Every entry of the backups folder: each add-on's backup folder and whatever else is there.
  const std::vector<std::string>& backup_entries() const { return backup_entries_; }
  // The paths the add-on's record lists, or, for a record that cannot be read, every path its
  // backup holds a copy of (with no digest).
  std::vector<StateFile> listed_files(const AddonRecord& addon) const;

  // The first add-on record whose read failed (an open or read the disk refused; not a record
  // cut short or too large, which steps read as listing every copy its backup holds), as
  // "{state folder}/{state file}: cannot be read: {reason}"; none when every record read.
  std::optional<UpdateError> failed_record_read() const;

  // The file at `rel` below the game folder that a step is about to copy, compare or write
  // over, opened for reading through the reading's disk with no link followed: none when nothing
  // is there or no regular file (a link, a folder, a FIFO, a socket: what a run replaces); a
  // regular file that does not open (no permission, an I/O error) or a folder on the way that
  // does not open is the error, never none.
  using OpenedPlayersFile = std::expected<std::optional<UniqueFd>, std::error_code>;
  OpenedPlayersFile open_players_file(std::string_view rel) const;

  // What a step changed since the reading, so that its later parts see it without reading
  // again: the add-on's record (none: deleted) and its backup's copies. The take-out, the
  // give-back and the backup before a run keep the reading up to date this way; an engine run
  // writes records of its own, so a step takes a new reading after one.
  void set_record(std::string_view id, std::optional<State> record);
  void set_copies(std::string_view id, std::set<std::string> copies);

 private:
  const GameDir* game_ = nullptr;
  Disk* disk_ = nullptr;
  State game_files_;
  std::vector<AddonRecord> addons_;
  std::map<std::string, std::set<std::string>, std::less<>> copies_;  // by backup folder name
  std::vector<std::string> backup_entries_;
};

}  // namespace obryn
