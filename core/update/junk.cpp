#include "core/update/junk.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/read_file.hpp"
#include "core/fs/replace.hpp"
#include "core/update/injected.hpp"
#include "core/update/injected_record.hpp"
#include "core/update/move_aside.hpp"
#include "core/update/state.hpp"
#include "core/util/ascii.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

constexpr std::string_view kDllFolder = "Obryn_DLLs";
constexpr std::string_view kInjectedPrefix = "InjectedFiles=";
constexpr std::string_view kLaunchConfig = "Obryn.launchconfig";

std::expected<void, UpdateError> add_paths(std::set<std::string>& keep, const GameDir& game,
                                           const InstallTarget& target, Disk& disk) {
  auto state = read_state_checked(game, target, disk);
  if (!state) return std::unexpected(unreadable_state(target, state.error()));
  for (const auto& f : state->files) keep.insert(ascii_lowered(f.path));
  return {};
}

bool exists_at(int dir, const std::string& name, mode_t type) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0 && (st.st_mode & S_IFMT) == type;
}

bool is_library_leftover(std::string_view name) {
  const std::string low = ascii_lowered(name);
  return low.ends_with(".dll") || low.ends_with(".off") || low.find(".bak") != std::string::npos ||
         low.find(".dll.") != std::string::npos;
}

// The entries of the first "InjectedFiles=" line of the mod's launch configuration, read through
// `disk`: none when no regular file has that name (a link there is no file the launcher edits);
// one that cannot be read (or is not text) is the error.
std::expected<std::vector<std::string>, std::error_code> injected_names(const GameDir& game, Disk& disk) {
  const std::string name(kLaunchConfig);
  struct stat st {};
  if (::fstatat(game.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(last_error());
    return std::vector<std::string>{};
  }
  if (!S_ISREG(st.st_mode)) return std::vector<std::string>{};
  auto opened = disk.open_read_at(game.fd(), name);
  if (!opened) return std::unexpected(opened.error());
  auto text = read_opened(std::move(*opened), kLaunchConfigMaxBytes);
  if (!text) return std::unexpected(text.error());
  if (utf8_lossy(*text) != *text) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  std::string_view rest = *text;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with(kInjectedPrefix)) return split_injected(line.substr(kInjectedPrefix.size()));
    if (nl == std::string_view::npos) return std::vector<std::string>{};
    rest.remove_prefix(nl + 1);
  }
}

// A look only, so links are followed: a library the game can load stays in the list.
bool library_present(const GameDir& game, const std::string& name) {
  UniqueFd dlls(::openat(game.fd(), std::string(kDllFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dlls && name.find('\0') == std::string::npos && is_regular_file_at(dlls.get(), name);
}

}  // namespace

std::expected<std::set<std::string>, UpdateError> junk_keep_set(const GameDir& game,
                                                                 const std::vector<AddonFacts>& addons,
                                                                 const std::map<std::string, bool>& choices,
                                                                 Disk& disk) {
  std::set<std::string> keep;
  if (auto added = add_paths(keep, game, game_target(game.path()), disk); !added) return std::unexpected(added.error());
  for (const auto& addon : addons) {
    if (!component_wanted(game.path(), addon, choices)) continue;
    if (auto target = component_target(game.path(), addon.id))
      if (auto added = add_paths(keep, game, *target, disk); !added) return std::unexpected(added.error());
  }
  return keep;
}

std::string junk_folder(std::uint64_t unix_seconds) {
  return ".obryn_cache/junk-" + std::to_string(unix_seconds);
}

std::error_code move_junk(JunkContext& context, std::string_view rel) {
  auto from = context.game.locate(rel, false);
  if (!from) return is_absent(from.error()) ? std::error_code{} : from.error();
  struct stat st {};
  if (::fstatat(from->dir.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::error_code{} : last_error();
  if (context.keep.contains(ascii_lowered(rel))) return {};
  auto moved = move_aside(context.game, rel, context.destination + "/" + std::string(rel), *context.disk);
  if (!moved.moved()) return moved.error;
  context.moved.emplace_back(rel);
  return {};
}

std::expected<JunkResult, UpdateError> clean_game_folder(const std::filesystem::path& game,
                                                         const std::vector<AddonFacts>& addons,
                                                         const std::map<std::string, bool>& choices,
                                                         std::uint64_t unix_seconds, Disk& disk) {
  JunkResult result;
  const std::string destination = junk_folder(unix_seconds);
  result.backup = (game / destination).string();
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));

  // Everything a move decides from is read before the first move: a record or a listing that
  // cannot be read moves nothing, rather than the mod's own libraries.
  auto keep = junk_keep_set(*dir, addons, choices, disk);
  if (!keep) return std::unexpected(keep.error());
  // Only the real folder: a link here would make the moves take files from elsewhere.
  std::vector<std::string> dll_names;
  UniqueFd dlls;
  if (auto opened = dir->open_folder(kDllFolder, false)) {
    auto names = disk.list_at(opened->get());
    if (!names)
      return std::unexpected(UpdateError::disk(std::string(kDllFolder) + ": cannot be read: " + names.error().message()));
    dll_names = std::move(*names);
    dlls = std::move(*opened);
  } else if (!is_absent(opened.error()) && opened.error() != std::errc::not_a_directory &&
             opened.error() != std::errc::too_many_symbolic_link_levels) {
    return std::unexpected(
        UpdateError::disk(std::string(kDllFolder) + ": cannot be read: " + opened.error().message()));
  }

  JunkContext ctx{*dir, std::move(*keep), destination, {}, &disk};
  const auto move = [&](const std::string& rel) {
    if (auto error = move_junk(ctx, rel)) {
      result.stayed.push_back(rel + ": cannot be moved aside: " + error.message());
      result.not_moved.push_back(NotMoved{rel, error});
    }
  };
  if (exists_at(dir->fd(), "quellkit", S_IFDIR)) move("quellkit");
  if (exists_at(dir->fd(), "LobbyTally", S_IFDIR)) move("LobbyTally");
  if (exists_at(dir->fd(), "winmm.dll", S_IFREG)) move("winmm.dll");

  // Moved by the name the folder lists, whatever bytes it holds: a name that is not UTF-8 is
  // a file like any other.
  for (const auto& raw : dll_names) {
    if (!is_regular_file_at(dlls.get(), raw)) continue;
    if (is_library_leftover(raw)) move(std::string(kDllFolder) + "/" + raw);
  }
  result.moved = std::move(ctx.moved);

  auto listed = injected_names(*dir, disk);
  if (!listed) {
    result.stayed.push_back(std::string(kLaunchConfig) + ": cannot be read: " + listed.error().message());
    return result;
  }
  for (const auto& name : *listed) {
    if (library_present(*dir, name)) continue;
    // The record keeps each rewritten file's new size and time: the launcher wrote it.
    auto changed = set_injected_recorded(*dir, name, false, disk);
    if (!changed) {
      result.stayed.push_back(name + ": cannot be taken out of the injected list: " + changed.error().text);
      continue;
    }
    if (!changed->empty()) result.uninjected.push_back(name);
  }
  return result;
}

}  // namespace obryn
