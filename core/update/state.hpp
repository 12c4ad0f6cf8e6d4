#pragma once
// The install state: which files the launcher put into the game folder, one record for the
// mod's game files ("state.json") and one per add-on ("component-{id}.json"), both in the
// folder ".obryn_launcher" of the game folder.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/util/update_error.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/hex.hpp"

namespace obryn {

inline constexpr std::string_view kStateFolder = ".obryn_launcher";

struct StateFile {
  std::string path;        // relative to the game folder, "/" between names, case kept
  std::uint64_t size = 0;  // bytes on disk when recorded
  std::uint64_t mtime = 0; // nanoseconds since the epoch when recorded
  std::string sha;         // 64 lower-case hex digits
  friend bool operator==(const StateFile&, const StateFile&) = default;
};

struct State {
  std::string version;  // empty: nothing installed
  std::string channel;
  std::vector<StateFile> files;
  friend bool operator==(const State&, const State&) = default;
};

struct InstallTarget {
  std::filesystem::path game_folder;
  std::string state_name;
  friend bool operator==(const InstallTarget&, const InstallTarget&) = default;
};

InstallTarget game_target(const std::filesystem::path& game);
// None when the id keeps no character under sanitize_id: such an id would share the file
// "component-.json" with every other such id.
std::optional<InstallTarget> component_target(const std::filesystem::path& game, std::string_view id);

std::filesystem::path state_path(const InstallTarget& target);
// The game folder with each "/"-separated piece of `path` appended in turn.
std::filesystem::path local_path(const std::filesystem::path& game, std::string_view path);

// The parsed contents of a state file; none when they are not a valid one. Records whose path
// could leave the game folder are dropped.
std::optional<State> parsed_state(std::string_view text);
// The exact text that write_state puts on disk.
std::string state_json(const State& state);

class GameDir;

// The record as the disk holds it, telling none from one that cannot be read: the empty State
// when there is none (no file, no state folder: ENOENT); the error when the state folder does
// not open, or the record is there but cannot be opened (through `disk`), read whole, is over
// the size cap, or does not parse (EBADMSG: cut short or not a record). A record that could not
// be read is never taken for none: a caller with nothing at stake (what the page shows) says so
// where it calls.
std::expected<State, std::error_code> read_state_checked(const GameDir& game, const InstallTarget& target,
                                                         Disk& disk = real_disk());
// The same with the target's game folder opened for it (a folder that does not open is the error).
std::expected<State, std::error_code> read_state_checked(const InstallTarget& target, Disk& disk = real_disk());
// The record's file relative to the game folder (".obryn_launcher/{state name}").
std::string state_rel(const InstallTarget& target);
// A record that could not be read, named: "{state_rel}: cannot be read: {reason}".
UpdateError unreadable_state(const InstallTarget& target, const std::error_code& error);
// write_state's temporaries are named from this ("state.tmp", "component-{id}.tmp") with a
// random suffix of their own (core/fs/replace.hpp).
std::string state_temp_prefix(const std::string& state_name);
// A failure names the record's file: "{state name}: cannot be written: {reason}".
std::expected<void, UpdateError> write_state(const InstallTarget& target, const State& state);
// The temporary's flush, the rename and the folder's flush go through `disk`.
std::expected<void, UpdateError> write_state(const GameDir& game, const InstallTarget& target, const State& state,
                                             Disk& disk = real_disk());
// The record's size and time of `path` after the launcher's own edit of the file. Nothing is
// written when the record cannot be read; a record or file that cannot be read, or a record that
// cannot be written, is the answer naming it.
std::expected<void, UpdateError> rerecord_file(const InstallTarget& target, std::string_view path);
// A recorded file that stayed, and why: EXDEV for one in a folder on another file system or
// mount than the game folder (never deleted through it), else the deletion's own failure.
struct FileStayed {
  std::string path;
  std::error_code error;
  friend bool operator==(const FileStayed&, const FileStayed&) = default;
};
// What the deletion of a record's files did: how many went and which stayed. The record goes only
// when none stayed, so that the next try still knows the launcher's files; a record that does not
// go is among those that stayed.
struct Uninstalled {
  std::uint64_t files = 0;
  std::vector<FileStayed> stayed;
  friend bool operator==(const Uninstalled&, const Uninstalled&) = default;
};
// Deletes every regular file the record lists (through `disk`, reached by locate_to_delete), then
// the record. A record that cannot be read deletes nothing and is the answer (unreadable_state).
std::expected<Uninstalled, UpdateError> uninstall_files(const InstallTarget& target, Disk& disk = real_disk());
std::expected<void, std::error_code> remove_state_file(const std::filesystem::path& path);
// The add-on ids the state folder holds records of, as their file names spell them, in listing
// order, through `list` (Disk::list_at), every failure answered: none only when there is no
// state folder (ENOENT).
std::expected<std::vector<std::string>, std::error_code> component_ids(
    const GameDir& game, const std::function<std::expected<std::vector<std::string>, std::error_code>(int)>& list);

struct SizeMtime {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // nanoseconds since the epoch
  friend bool operator==(const SizeMtime&, const SizeMtime&) = default;
};
std::optional<SizeMtime> file_size_mtime(const std::filesystem::path& path);
// The same from a status already taken; none when its time lies before the epoch.
std::optional<SizeMtime> size_mtime_of(const struct stat& st);


struct CacheEntry {
  FileTime mtime;
  std::uint64_t size = 0;
  std::filesystem::path path;
};
std::optional<CacheEntry> cache_entry(const std::filesystem::directory_entry& entry);

}  // namespace obryn
