/*
 * Reads, writes and deletes the install records kept in the state folder. Parsing goes through the
 * shared JSON reader into `State`, and any record whose path could leave the game folder is
 * dropped. Writing produces a fixed text layout and replaces the file through a temporary named
 * from the record's own name. Reads tell a missing record (empty `State`) apart from one that
 * cannot be read. Uninstalling deletes the listed files first and the record last. The stat
 * helpers at the end turn file status into the size and nanosecond time kept in records and cache
 * entries.
 */
#include "core/update/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "core/fs/game_dir.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/replace.hpp"
#include "core/util/last_error.hpp"
#include "core/util/path_rule.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {
namespace {

using json::Reader;
using json::Result;

// A state lists every installed file in a line or so of JSON each; tens of thousands fit.
constexpr std::size_t kStateMaxBytes = 64u << 20;

// The position of each name is the index `read_record` hands to the field callbacks below, so
// reordering these lists changes which branch reads which field.
constexpr std::array<std::string_view, 3> kStateFields = {"version", "channel", "files"};
constexpr std::array<std::string_view, 4> kFileFields = {"path", "size", "mtime", "sha"};

// Each of the four fields must appear, or the error names the first one missing. The `sha` field,
// index 3, is read by the default branch, and `seen` has one slot per name in `kFileFields`.
Result<StateFile> read_file_record(Reader& r) {
  StateFile file;
  std::array<bool, 4> seen{};
  auto res = json::read_record(r, "struct StateFile", kFileFields, [&](std::size_t i) -> Result<void> {
    seen[i] = true;
    switch (i) {
      case 0: {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        file.path = std::move(*v);
        return {};
      }
      case 1: {
        auto v = r.read_u64();
        if (!v) return std::unexpected(v.error());
        file.size = *v;
        return {};
      }
      case 2: {
        auto v = r.read_u64();
        if (!v) return std::unexpected(v.error());
        file.mtime = *v;
        return {};
      }
      default: {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        file.sha = std::move(*v);
        return {};
      }
    }
  });
  if (!res) return std::unexpected(res.error());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) return std::unexpected(r.error_here("missing field `" + std::string(kFileFields[i]) + "`"));
  }
  return file;
}

// Unlike a file record, nothing here checks that a field appeared: a missing "version" or
// "channel" stays empty and a missing "files" leaves no records.
Result<State> read_state_record(Reader& r) {
  State state;
  auto res = json::read_record(r, "struct State", kStateFields, [&](std::size_t i) -> Result<void> {
    // Indices 0 and 1 are both strings and share one read; the ternary picks which member receives
    // it.
    if (i == 0 || i == 1) {
      auto v = r.read_string();
      if (!v) return std::unexpected(v.error());
      (i == 0 ? state.version : state.channel) = std::move(*v);
      return {};
    }
    // Array elements are read until `next_element` reports the end, and each one must be a full
    // file record or the whole state fails.
    if (auto b = r.begin_array(); !b) return b;
    for (;;) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto file = read_file_record(r);
      if (!file) return std::unexpected(file.error());
      state.files.push_back(std::move(*file));
    }
  });
  if (!res) return std::unexpected(res.error());
  return state;
}

// Serializes with nlohmann::json, no indentation and no ASCII escaping. Invalid UTF-8 is replaced
// with U+FFFD instead of throwing, so writing a record cannot fail on a bad path byte.
std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Drops everything from the last dot: "component-abc.json" becomes "component-abc.tmp". A name
// with no dot just gains ".tmp".
std::string state_temp_prefix(const std::string& state_name) {
  auto dot = state_name.rfind('.');
  return (dot == std::string::npos ? state_name : state_name.substr(0, dot)) + ".tmp";
}

InstallTarget game_target(const std::filesystem::path& game) { return {game, "state.json"}; }

// The record name uses the sanitized id, not the one passed in.
std::optional<InstallTarget> component_target(const std::filesystem::path& game, std::string_view id) {
  std::string clean = sanitize_id(id);
  if (clean.empty()) return std::nullopt;
  return InstallTarget{game, "component-" + clean + ".json"};
}

std::filesystem::path state_path(const InstallTarget& target) {
  return target.game_folder / kStateFolder / target.state_name;
}

// Splits only on "/": "data/maps/a.pak" becomes game/"data"/"maps"/"a.pak", and a path with no
// slash is appended whole.
std::filesystem::path local_path(const std::filesystem::path& game, std::string_view path) {
  std::filesystem::path out = game;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    out /= std::string(path.substr(start, slash == path.npos ? path.npos : slash - start));
    if (slash == path.npos) return out;
    start = slash + 1;
  }
}

// The path filter runs after a successful parse, so a document with unsafe paths still parses but
// loses those records.
std::optional<State> parsed_state(std::string_view text) {
  auto parsed = json::parse_document(text, read_state_record);
  if (!parsed) return std::nullopt;
  // A state file lives in the user-writable game folder: a record that would point outside
  // it is not ours, and must never reach a deletion.
  std::erase_if(parsed->files, [](const StateFile& f) { return !is_safe_relative_path(f.path); });
  return std::move(*parsed);
}

// The layout is fixed, with two-space indent and one field per line, and sizes and times are
// written as plain decimals. The last record has no trailing comma, and an empty list is written
// as "files": [] on one line.
std::string state_json(const State& state) {
  std::string out = "{\n";
  out += "  \"version\": " + json_string(state.version) + ",\n";
  out += "  \"channel\": " + json_string(state.channel) + ",\n";
  if (state.files.empty()) {
    out += "  \"files\": []\n}";
    return out;
  }
  out += "  \"files\": [\n";
  for (std::size_t i = 0; i < state.files.size(); ++i) {
    const auto& f = state.files[i];
    out += "    {\n";
    out += "      \"path\": " + json_string(f.path) + ",\n";
    out += "      \"size\": " + std::to_string(f.size) + ",\n";
    out += "      \"mtime\": " + std::to_string(f.mtime) + ",\n";
    out += "      \"sha\": " + json_string(f.sha) + "\n";
    out += i + 1 < state.files.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}";
  return out;
}

// Only ENOENT, from either the state folder or the file, means no record. Any other open error, a
// read failure, a read over `kStateMaxBytes` or a parse failure (as EBADMSG) comes back as the
// error.
std::expected<State, std::error_code> read_state_checked(const GameDir& game, const InstallTarget& target, Disk& disk) {
  using Read = std::expected<State, std::error_code>;
  const auto none = std::errc::no_such_file_or_directory;
  auto folder = game.open_folder(kStateFolder, false);
  if (!folder) return folder.error() == none ? Read(State{}) : std::unexpected(folder.error());
  auto opened = disk.open_read_at(folder->get(), target.state_name);
  if (!opened) return opened.error() == none ? Read(State{}) : std::unexpected(opened.error());
  auto text = read_opened(std::move(*opened), kStateMaxBytes);
  if (!text) return std::unexpected(text.error());
  auto state = parsed_state(*text);
  if (!state) return std::unexpected(std::make_error_code(std::errc::bad_message));
  return std::move(*state);
}

std::expected<State, std::error_code> read_state_checked(const InstallTarget& target, Disk& disk) {
  auto game = GameDir::open(target.game_folder);
  if (!game) return std::unexpected(game.error());
  return read_state_checked(*game, target, disk);
}

std::string state_rel(const InstallTarget& target) { return std::string(kStateFolder) + "/" + target.state_name; }

UpdateError unreadable_state(const InstallTarget& target, const std::error_code& error) {
  return UpdateError::disk(state_rel(target) + ": cannot be read: " + error.message());
}

// Creates the game folder, and any missing parents, before opening it, so a first install into an
// absent folder can be recorded.
std::expected<void, UpdateError> write_state(const InstallTarget& target, const State& state) {
  std::error_code ec;
  std::filesystem::create_directories(target.game_folder, ec);
  if (ec) return std::unexpected(UpdateError::disk(target.game_folder, ec));
  auto game = GameDir::open(target.game_folder);
  if (!game) return std::unexpected(UpdateError::disk(target.game_folder, game.error()));
  return write_state(*game, target, state);
}

// The state folder is opened with creation allowed. The text is replaced as a whole with mode
// 0644, so a reader sees either the old record or the new one.
std::expected<void, UpdateError> write_state(const GameDir& game, const InstallTarget& target, const State& state,
                                             Disk& disk) {
  auto failed = [&](const std::error_code& ec) {
    return std::unexpected(UpdateError::disk(target.state_name + ": cannot be written: " + ec.message()));
  };
  auto folder = game.open_folder(kStateFolder, true);
  if (!folder) return failed(folder.error());
  if (auto err = replace_file_at(folder->get(), target.state_name, state_temp_prefix(target.state_name),
                                 state_json(state), 0644, disk);
      err)
    return failed(err);
  return {};
}

// Only the first record with exactly this path is changed. Its size and mtime are refreshed from
// disk and its sha is kept. A path not in the record writes nothing and succeeds.
std::expected<void, UpdateError> rerecord_file(const InstallTarget& target, std::string_view path) {
  auto state = read_state_checked(target);
  // A record rewritten from a failed read would lose what it holds.
  if (!state) return std::unexpected(unreadable_state(target, state.error()));
  for (auto& file : state->files) {
    if (file.path != path) continue;
    auto now = file_size_mtime(local_path(target.game_folder, path));
    if (!now) return std::unexpected(UpdateError::disk(std::string(path) + ": cannot be read"));
    file.size = now->size;
    file.mtime = now->mtime;
    return write_state(target, *state);
  }
  return {};
}

// The game folder is opened once, and the record is read and every file deleted through that
// handle.
std::expected<Uninstalled, UpdateError> uninstall_files(const InstallTarget& target, Disk& disk) {
  auto game = GameDir::open(target.game_folder);
  if (!game) return std::unexpected(UpdateError::disk(target.game_folder, game.error()));
  auto state = read_state_checked(*game, target, disk);
  if (!state) return std::unexpected(unreadable_state(target, state.error()));
  Uninstalled out;
  for (const auto& file : state->files) {
    // Missing, not-a-directory and symlink-loop failures mean the path has no file to delete, so
    // it is neither counted nor listed as stayed.
    auto at = game->locate_to_delete(file.path);
    if (!at) {
      // No folder on the way is no file; a folder that does not open may still hold it.
      const auto why = at.error();
      if (!is_absent(why) && why != std::errc::not_a_directory && why != std::errc::too_many_symbolic_link_levels)
        out.stayed.push_back(FileStayed{file.path, why});
      continue;
    }
    // Anything at the place that is not a regular file is left alone and not counted.
    if (!is_regular_file_at(at->dir.get(), at->name)) continue;
    // A file that vanished before the unlink is neither counted nor reported.
    if (auto ec = disk.unlink_file_at(at->dir.get(), at->name); !ec) ++out.files;
    else if (!is_absent(ec)) out.stayed.push_back(FileStayed{file.path, ec});
  }
  // The record is what tells the next try which files are the launcher's: it goes only once
  // every file it lists is gone.
  if (!out.stayed.empty()) return out;
  // With no state folder there is no record left to delete, which counts as gone.
  auto folder = game->open_folder(kStateFolder, false);
  if (!folder) {
    if (!is_absent(folder.error())) out.stayed.push_back(FileStayed{state_rel(target), folder.error()});
    return out;
  }
  if (auto ec = disk.unlink_file_at(folder->get(), target.state_name); ec && !is_absent(ec))
    out.stayed.push_back(FileStayed{state_rel(target), ec});
  return out;
}

// Unlinks by full path with no game-folder handle. A missing file comes back as the ENOENT error.
std::expected<void, std::error_code> remove_state_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

// The ids are taken from file names as listed and are not passed through `sanitize_id` again.
std::expected<std::vector<std::string>, std::error_code> component_ids(
    const GameDir& game, const std::function<std::expected<std::vector<std::string>, std::error_code>(int)>& list) {
  std::vector<std::string> ids;
  auto folder = game.open_folder(kStateFolder, false);
  if (!folder) {
    if (folder.error() == std::errc::no_such_file_or_directory) return ids;
    return std::unexpected(folder.error());
  }
  auto names = list(folder->get());
  if (!names) return std::unexpected(names.error());
  constexpr std::string_view prefix = "component-", suffix = ".json";
  for (const auto& raw : *names) {
    // Names that are not valid UTF-8 are converted lossily before matching, so an id may differ
    // from the raw bytes on disk.
    std::string name = utf8_lossy(raw);
    // "component-" plus ".json" is 15 characters, so 16 is the least length that leaves at least
    // one character of id.
    if (name.size() < 16 || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    ids.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  }
  return ids;
}

// Uses `stat`, which follows symbolic links, so the size and time are those of the target.
std::optional<SizeMtime> file_size_mtime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return size_mtime_of(st);
}

// The time is seconds times 10^9 plus nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005. A
// negative second count cannot be held unsigned, so it yields none.
std::optional<SizeMtime> size_mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return SizeMtime{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}


// Uses `lstat`, so a symbolic link is never taken as a cache entry, even when it points at a
// regular file.
std::optional<CacheEntry> cache_entry(const std::filesystem::directory_entry& entry) {
  struct stat st {};
  if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return CacheEntry{FileTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since)),
                    static_cast<std::uint64_t>(st.st_size), entry.path()};
}

}  // namespace obryn
