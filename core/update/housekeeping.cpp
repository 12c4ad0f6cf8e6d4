#include "core/update/housekeeping.hpp"

#include "core/util/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/injected.hpp"
#include "core/update/injected_record.hpp"
#include "core/update/leftovers.hpp"
#include "core/update/move_aside.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/tree_walk.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// The patch package's loader and its read-me files are looked through for its name; a real
// loader is well below this.
constexpr std::size_t kLoaderMaxBytes = 64u << 20;
constexpr std::string_view kLoadScoreboard = "LoadScoreboard.dll";
constexpr std::string_view kLobbyTallyDll = "LobbyTally/LobbyTally.dll";
constexpr std::string_view kBackupTemp = ".obrynbak";

std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

// A regular file at `path` below the game folder as the game sees it, links followed: a check
// only, never the way to a deletion or a copy.
bool shows_a_file(const std::filesystem::path& game, std::string_view path) {
  if (path.find('\0') != path.npos) return false;
  struct stat st {};
  return ::stat(local_path(game, path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Deletes the regular file at `path` through real folders only; true when it went.
bool delete_regular(const GameDir& game, std::string_view path) {
  auto at = game.locate(path, false);
  if (!at || !is_regular_file_at(at->dir.get(), at->name)) return false;
  return !unlink_at(at->dir.get(), at->name);
}

// Copies the backup copy `copy` to `path`, both below the game folder and reached with no link
// followed (a link at `path` itself is replaced); no copy there is nothing to do. A copy back
// cut part-way left a temporary beside the file: once the file is back it goes.
// The copy goes back only over nothing or over bytes the launcher placed (`written`, the digest
// the add-on's record gives the file, or a cached manifest's: launcher_wrote): a file of other
// bytes is the player's, newer than the copy, and stays; the copy is kept aside instead and
// where it went is the answer.
// A file that already holds the copy's bytes is back (a take-out cut before its record changed).
// A copy moved aside whose flush then failed is a failure, and `moved_to` still says where it is.
using PutBack = std::expected<std::optional<std::string>, std::error_code>;
PutBack put_back(const GameDir& game, std::string_view id, const std::string& copy, const std::string& path,
                 const StateFile& written, Disk& disk, std::string& moved_to) {
  const auto none = std::errc::no_such_file_or_directory;
  auto from = game.locate(copy, false);
  if (!from) return from.error() == none ? PutBack() : std::unexpected(from.error());
  auto source = disk.open_read_at(from->dir.get(), from->name);
  if (!source) return source.error() == none ? PutBack() : std::unexpected(source.error());
  struct stat st {};
  if (::fstat(source->get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return {};  // no copy of ours
  auto standing = standing_digest(game, path, disk);
  if (!standing) return std::unexpected(standing.error());
  if (*standing && **standing != written.sha) {
    auto kept = standing_digest(game, copy, disk);
    if (!kept) return std::unexpected(kept.error());
    if (*kept == *standing) return {};
    auto ours = launcher_wrote(game, path, **standing, written, disk);
    if (!ours) return std::unexpected(ours.error());
    if (!*ours) {
      auto aside = keep_copy_aside(game, id, path, disk);
      moved_to = aside.to;
      if (aside.error) return std::unexpected(aside.error);
      return std::move(aside.to);
    }
  }
  auto to = locate_made(game, path, disk);
  if (!to) return std::unexpected(to.error());
  if (auto ec = copy_file_at(source->get(), to->dir.get(), to->name, copy_temp_prefix(to->name), st.st_mode & 07777, disk))
    return std::unexpected(ec);
  // The copy is back: a temporary that a listing does not show stays for the next run's
  // leftovers, and one that does not go keeps the path unseen to, so the next try finds the
  // copy's bytes in place and clears it again.
  for (const auto& entry : disk.list_at(to->dir.get()).value_or(std::vector<std::string>{})) {
    if (copy_temporary_of(entry) != std::string_view(to->name)) continue;
    if (auto ec = disk.unlink_file_at(to->dir.get(), entry); ec && !is_absent(ec)) return std::unexpected(ec);
  }
  return {};
}

// The entries of the folder open at `fd`, or none when there is no folder (`fd` is the failed
// open's -1 with errno set); a folder there that cannot be listed is the error.
std::expected<std::vector<std::string>, std::error_code> folder_entries(int fd) {
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>{};
    return std::unexpected(last_error());
  }
  UniqueFd held(fd);
  return list_names(held.get());
}

// Whether the entries hold a library; a folder that could not be listed may hold one.
bool holds_library(const std::expected<std::vector<std::string>, std::error_code>& names) {
  if (!names) return true;
  return std::ranges::any_of(*names, [](const std::string& n) { return ascii_lowered(n).ends_with(".dll"); });
}

}  // namespace

std::vector<std::string> find_conflicts(const std::filesystem::path& game, const AddonFacts& addon) {
  std::vector<std::string> candidates = addon.conflicts;
  if (!addon.inject.empty()) {
    std::string quell = "quellkit/" + addon.inject;
    bool listed = false;
    for (const auto& c : candidates) listed = listed || ascii_iequals(c, quell);
    if (!listed) candidates.push_back(std::move(quell));
  }
  std::vector<std::string> out;
  for (auto& c : candidates) {
    if (c.find("..") != std::string::npos) continue;
    if (shows_a_file(game, c)) out.push_back(std::move(c));
  }
  return out;
}

bool component_wanted(const std::filesystem::path& game, const AddonFacts& addon,
                      const std::map<std::string, bool>& choices) {
  auto it = choices.find(addon.id);
  bool on = it != choices.end() ? it->second : addon.default_;
  return on && find_conflicts(game, addon).empty();
}

std::vector<std::string> find_old_copies(const std::filesystem::path& game,
                                         const std::vector<AddonFacts>& addons) {
  std::vector<std::string> out;
  for (const auto& addon : addons) {
    for (auto& path : find_conflicts(game, addon)) {
      bool seen = false;
      for (const auto& o : out) seen = seen || ascii_iequals(o, path);
      if (!seen) out.push_back(std::move(path));
    }
  }
  if (shows_a_file(game, kLobbyTallyDll)) out.emplace_back(kLobbyTallyDll);
  return out;
}

std::optional<std::filesystem::path> backup_dir(const std::filesystem::path& game, std::string_view id) {
  const std::string rel = backup_rel(id);
  if (rel.empty()) return std::nullopt;
  return local_path(game, rel);
}

std::string backups_rel() { return std::string(kStateFolder) + "/backup"; }

std::string backup_rel(std::string_view id) {
  std::string clean = sanitize_id(id);
  return clean.empty() ? clean : backups_rel() + "/" + clean;
}

std::string backup_temp_prefix(std::string_view name) { return std::string(name) + std::string(kBackupTemp); }

bool is_backup_temporary(std::string_view name) {
  const auto prefix = unique_temp_prefix(name);
  return prefix && prefix->size() > kBackupTemp.size() && prefix->ends_with(kBackupTemp);
}

Restored restore_copies(const GameDir& game, std::string_view id, const std::map<std::string, StateFile>& paths,
                        Disk& disk) {
  const std::string rel = backup_rel(id);
  Restored out;
  if (rel.empty()) return out;
  for (const auto& [path, written] : paths) {
    std::string moved_to;
    auto back = put_back(game, id, rel + "/" + path, path, written, disk, moved_to);
    if (!moved_to.empty()) out.kept_aside.emplace(path, moved_to);
    if (!back) {
      if (!out.failure)
        out.failure = UpdateError::disk(path + ": cannot be put back from the backup of " + std::string(id) + ": " +
                                        back.error().message());
      continue;
    }
    out.back.insert(path);
  }
  return out;
}

namespace {

// Deletes `name` in the backups folder open at `backups`, its folders listed through `disk`.
std::expected<void, UpdateError> drop_backup_entry(int backups, const std::string& name, Disk& disk) {
  const ListFn list = [&disk](int fd) { return disk.list_at(fd); };
  if (auto failed = delete_tree_at(backups, name, list))
    return std::unexpected(UpdateError::disk(backups_rel() + "/" + failed->path + ": cannot be deleted: " +
                                             failed->error.message()));
  return {};
}

}  // namespace

std::expected<void, UpdateError> drop_backup(const GameDir& game, std::string_view id, Disk& disk) {
  const std::string rel = backup_rel(id);
  const auto cut = split_folder_name(rel);
  if (rel.empty() || !cut) return {};
  auto backups = game.open_folder(cut->folder, false);
  if (!backups) {
    if (backups.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(UpdateError::disk(std::string(cut->folder) + ": cannot be read: " + backups.error().message()));
  }
  return drop_backup_entry(backups->get(), std::string(cut->name), disk);
}


std::expected<void, UpdateError> drop_unrecorded_backups(const AddonReading& reading) {
  if (reading.backup_entries().empty()) return {};
  const GameDir& game = reading.game();
  auto backups = game.open_folder(backups_rel(), false);
  if (!backups) {
    if (backups.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(UpdateError::disk(backups_rel() + ": cannot be read: " + backups.error().message()));
  }
  std::expected<void, UpdateError> answer;
  for (const auto& name : reading.backup_entries()) {
    // A name that is no add-on's sanitized id is no backup folder of ours to keep either.
    if (!sanitize_id(name).empty() && sanitize_id(name) == name) {
      const AddonRecord* addon = reading.addon(name);
      if (addon && (!addon->record || !addon->record->files.empty())) continue;
    }
    if (auto dropped = drop_backup_entry(backups->get(), name, reading.disk()); !dropped && answer) answer = dropped;
  }
  return answer;
}

void move_to_backup(MoveContext& context, std::string_view path) {
  auto game = GameDir::open(context.game);
  if (!game) {
    context.failed.push_back(NotMoved{std::string(path), game.error()});
    return;
  }
  auto from = game->locate(path, false);
  if (!from) {
    const auto why = from.error();
    if (!is_absent(why) && why != std::errc::not_a_directory && why != std::errc::too_many_symbolic_link_levels)
      context.failed.push_back(NotMoved{std::string(path), why});
    return;
  }
  if (!is_regular_file_at(from->dir.get(), from->name)) return;
  const MovedAside moved = move_aside(*game, path, context.destination + "/" + std::string(path), *context.disk);
  if (moved.moved()) context.moved.emplace_back(path);
  else if (!is_absent(moved.error)) context.failed.push_back(NotMoved{std::string(path), moved.error});
}

MoveContext prepare_game_folder(const std::filesystem::path& game, const std::vector<AddonFacts>& addons,
                                std::uint64_t unix_seconds, Disk& disk) {
  MoveContext ctx{game, old_addons_folder(unix_seconds), {}, &disk, {}};
  for (const auto& path : find_old_copies(game, addons)) {
    move_to_backup(ctx, path);
    if (auto dot = path.rfind('.'); dot != std::string::npos) move_to_backup(ctx, path.substr(0, dot) + ".ini");
  }

  auto dir = GameDir::open(game);
  if (!dir) return ctx;

  // A quellkit folder that still holds a library is a working install: leave its loader alone.
  const auto quell = folder_entries(::open((game / "quellkit").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!holds_library(quell)) {
    for (std::string_view name : {"winmm.dll", "README_EN.txt", "README_RU.txt"}) {
      auto bytes = read_file_at(dir->fd(), std::string(name), Links::follow, kLoaderMaxBytes);
      if (bytes && bytes->find("quellkit") != std::string::npos) move_to_backup(ctx, name);
    }
    struct stat st {};
    if (::fstatat(dir->fd(), "quellkit", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && quell->empty())
      ::unlinkat(dir->fd(), "quellkit", AT_REMOVEDIR);
  }

  if (auto lobby = dir->open_folder("LobbyTally", false)) {
    int fd = lobby->get();
    const auto names = list_names(fd);
    if (!holds_library(names)) {
      for (const auto& n : *names)
        if (is_regular_file_at(fd, n)) move_to_backup(ctx, "LobbyTally/" + n);
      ::unlinkat(dir->fd(), "LobbyTally", AT_REMOVEDIR);
    }
  }
  return ctx;
}

std::expected<std::vector<std::string>, UpdateError> remove_dll_leftovers(const AddonReading& reading,
                                                                         const std::vector<AddonFacts>& addons) {
  std::set<std::string> known;
  for (const auto& a : addons)
    if (!a.inject.empty()) known.insert(ascii_lowered(a.inject));
  known.insert(ascii_lowered(kLoadScoreboard));
  for (const auto& addon : reading.addons()) {
    for (const auto& file : reading.listed_files(addon)) {
      std::string name = ascii_lowered(file_name_of(file.path));
      if (name.ends_with(".dll")) known.insert(name);
    }
  }
  std::set<std::string> own;
  for (const auto& f : reading.game_files().files) own.insert(ascii_lowered(f.path));
  std::erase_if(known, [&](const std::string& n) { return own.contains("obryn_dlls/" + n); });

  std::vector<std::string> out;
  auto folder = reading.game().open_folder("Obryn_DLLs", false);
  if (!folder) {
    if (is_absent(folder.error()) || folder.error() == std::errc::not_a_directory ||
        folder.error() == std::errc::too_many_symbolic_link_levels)
      return out;  // no real folder: nothing of ours to go
    return std::unexpected(UpdateError::disk("Obryn_DLLs: cannot be read: " + folder.error().message()));
  }
  const int fd = folder->get();
  auto names = reading.disk().list_at(fd);
  if (!names) return std::unexpected(UpdateError::disk("Obryn_DLLs: cannot be read: " + names.error().message()));
  for (const auto& name : *names) {
    if (!is_regular_file_at(fd, name)) continue;
    std::string low = ascii_lowered(name);
    auto at = low.find(".dll.");
    if (at == std::string::npos || at + 5 >= low.size()) continue;
    if (!known.contains(low.substr(0, at + 4))) continue;
    // Only the launcher's own temporaries and aside copies: "{library}.old" is the player's.
    if (!is_leftover_of(name, std::string_view(name).substr(0, at + 4))) continue;
    // One that does not go stays as it is: the next start tries again.
    if (!reading.disk().unlink_file_at(fd, name)) out.push_back("Obryn_DLLs/" + utf8_lossy(name));
  }
  return out;
}

InjectedContext injected_context(const std::filesystem::path& game,
                                 const std::vector<AddonFacts>& addons) {
  InjectedContext ctx{{}, game, game_target(game)};
  for (const auto& a : addons)
    if (!a.inject.empty()) ctx.injected.insert(ascii_lowered(a.inject));
  return ctx;
}

std::expected<void, UpdateError> unlink_injected_dll(const GameDir& game, const InjectedContext& context,
                                                     std::string_view name, Disk& disk) {
  if (context.injected.contains(ascii_lowered(name))) return {};
  auto changed = set_injected_recorded(game, name, false, disk);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

namespace {

// The libraries (file names ending in ".dll", lower-cased) the records of `ids` list; an add-on
// whose record cannot be read lists none here (its take-out fails on it).
std::set<std::string> libraries_recorded(const AddonReading& reading, const std::set<std::string>& ids, bool others) {
  std::set<std::string> out;
  auto add = [&out](const std::vector<StateFile>& files) {
    for (const auto& f : files) {
      std::string name = ascii_lowered(file_name_of(f.path));
      if (name.ends_with(".dll")) out.insert(std::move(name));
    }
  };
  if (others) add(reading.game_files().files);
  for (const auto& addon : reading.addons())
    if (ids.contains(addon.id) != others && addon.record) add(addon.record->files);
  return out;
}

}  // namespace

std::vector<std::string> retire_obsolete_addons(const std::filesystem::path& game,
                                                const std::vector<AddonFacts>& addons,
                                                std::vector<TakeOutFailure>* failed, Disk& disk,
                                                std::vector<KeptAside>* kept) {
  auto dir = GameDir::open(game);
  if (!dir) return {};
  auto reading = AddonReading::take(*dir, disk);
  if (!reading) {
    // What cannot be read hides which add-ons there are to retire: no "none".
    if (failed) failed->push_back(TakeOutFailure{{}, reading.error()});
    return {};
  }
  return retire_obsolete_addons(*reading, addons, failed, kept);
}

std::vector<std::string> retire_obsolete_addons(AddonReading& reading, const std::vector<AddonFacts>& addons,
                                                std::vector<TakeOutFailure>* failed, std::vector<KeptAside>* kept) {
  std::set<std::string> ids;
  for (const auto& a : addons) ids.insert(sanitize_id(a.id));
  const GameDir& game = reading.game();
  const InjectedContext ctx = injected_context(game.path(), addons);

  std::vector<std::string> messages;
  std::vector<std::string> going;
  for (const auto& addon : reading.addons()) {
    // Compared in the form its state file name takes, so that a stray name that reduces to a
    // catalogue add-on's id never reaches that add-on's state.
    std::string clean = sanitize_id(addon.id);
    if (!clean.empty() && !ids.contains(clean)) going.push_back(addon.id);
  }
  // The launch configurations stop injecting a going add-on's libraries before its record goes:
  // once the record is gone, nothing would tell a later try which names were the add-on's. Any
  // of them that cannot be taken out is the answer, and nothing is taken out.
  const std::set<std::string> going_ids(going.begin(), going.end());
  const std::set<std::string> staying = libraries_recorded(reading, going_ids, true);
  std::set<std::string> libraries;
  for (const auto& library : libraries_recorded(reading, going_ids, false))
    if (!staying.contains(library)) libraries.insert(library);
  if (!ctx.injected.contains(ascii_lowered(kLoadScoreboard))) libraries.insert(std::string(kLoadScoreboard));
  for (const auto& library : libraries) {
    if (auto out = unlink_injected_dll(game, ctx, library, reading.disk()); !out) {
      if (failed) failed->push_back(TakeOutFailure{{}, out.error()});
      return messages;
    }
  }
  std::vector<TakeOutFailure> stuck;
  for (const auto& id : going) {
    auto taken = take_out_addon(reading, id);
    const TakenOut& done = taken ? *taken : taken.error().done;
    if (kept) kept->insert(kept->end(), done.kept.begin(), done.kept.end());
    if (!taken) {
      stuck.push_back(TakeOutFailure{id, taken.error(), taken.error().done});
      continue;
    }
    for (const auto& path : taken->taken) messages.push_back(id + ": " + path);
  }

  auto dropped = drop_unrecorded_backups(reading);
  if (failed) {
    // A take-out that failed only at its backup folder, after its record went, is completed by
    // the drop of the backups no record stands for: it is said as done, as it is.
    for (auto& f : stuck) {
      const AddonRecord* left = reading.addon(f.id);
      auto backup = game.open_folder(backup_rel(f.id), false);
      const bool done = dropped && (!left || (left->record && left->record->files.empty())) && !backup &&
                        is_absent(backup.error());
      if (!done) failed->push_back(std::move(f));
    }
    if (!dropped) failed->push_back(TakeOutFailure{{}, dropped.error()});
  }
  const GameDir* dir = &game;

  if (!ctx.injected.contains(ascii_lowered(kLoadScoreboard))) {
    std::string path = "Obryn_DLLs/" + std::string(kLoadScoreboard);
    if (delete_regular(*dir, path)) messages.push_back("retired: " + path);
  }
  return messages;
}

}  // namespace obryn
