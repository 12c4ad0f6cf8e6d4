#include "core/update/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "core/fs/replace.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/state.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/ascii.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

// A real patch loader is well below this; anything larger is not looked through.
constexpr std::size_t kLoaderMaxBytes = 64u << 20;

// Removed in this order; the last one holds the install states, so it goes after everything
// that needed them.
constexpr std::string_view kCacheFolder = ".obryn_cache";
constexpr std::array<std::string_view, 8> kModFolders = {
    "Obryn", "Obryn_bin", "Obryn_bin_Test", "Obryn_Test", "Obryn_DLLs", "quellkit", kCacheFolder, kStateFolder};

constexpr std::array<std::string_view, 8> kModFileEnds = {
    ".exe", ".module", ".config", ".lua", ".shells", ".cullsphere", ".bmp", ".ico"};

// A folder at `name`, or a link to one.
bool is_folder_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The patch package's loader: a winmm.dll whose bytes name it. One that cannot be read is not
// known to be its, so it stays.
bool is_patch_loader(int dir, const std::string& raw_name) {
  auto bytes = read_file_at(dir, raw_name, Links::follow, kLoaderMaxBytes);
  return bytes && bytes->find("quellkit") != std::string::npos;
}

// The cache folder with everything in it but the folders of moved-aside files; true when it went.
bool remove_cache_at(int dir, const std::string& name) {
  UniqueFd cache(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cache) return remove_tree_at(dir, name);  // a link, or gone since the look
  for (const auto& child : names_in(cache.get()))
    if (!is_moved_aside_folder(child)) (void)remove_tree_at(cache.get(), child);
  cache = UniqueFd();
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool is_moved_aside_folder(std::string_view name) {
  return name.starts_with("junk-") || name.starts_with("old-addons-");
}

bool remove_tree_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0;
  UniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // Replaced by a link since the look: the link is what goes.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name.c_str(), 0) == 0;
    return false;
  }
  for (const auto& child : names_in(folder.get())) remove_tree_at(folder.get(), child);
  folder = UniqueFd();
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

bool is_mod_file_name(std::string_view name) {
  const std::string low = ascii_lowered(name);
  if (!low.starts_with("obryn")) return false;
  if (low.find(".launchconfig") != std::string::npos) return true;
  for (auto end : kModFileEnds)
    if (low.ends_with(end)) return true;
  return false;
}

Removal remove_mod(const std::filesystem::path& game, const std::vector<std::string>& addon_ids, Disk& disk) {
  RemovalResult result;
  std::vector<TakeOutFailure> stuck;
  // Installed add-ons the catalogue no longer lists hold the player's copies too: they go the
  // same way, or their backups would go with the state folder unrestored.
  {
    auto dir = GameDir::open(game);
    if (!dir) return std::unexpected(std::vector{TakeOutFailure{{}, UpdateError::disk(game, dir.error())}});
    std::vector<std::string> ids = addon_ids;
    std::vector<AddonFacts> listed;
    for (const auto& id : addon_ids) listed.push_back(AddonFacts{id});
    for (auto& id : unlisted_addons(*dir, listed)) ids.push_back(std::move(id));
    for (const auto& id : ids) {
      auto taken = take_out_addon(*dir, id, disk);
      if (taken) result.files += taken->size();
      else stuck.push_back(TakeOutFailure{id, taken.error()});
    }
  }
  // The player's files an add-on still holds come back only through its record and backup, and
  // the mod's folders hold both.
  if (!stuck.empty()) return std::unexpected(std::move(stuck));
  result.files += uninstall_files(game_target(game));

  auto dir = GameDir::open(game);
  if (!dir) return result;
  for (auto folder : kModFolders) {
    std::string name(folder);
    if (!is_folder_at(dir->fd(), name)) continue;
    const bool gone = folder == kCacheFolder ? remove_cache_at(dir->fd(), name) : remove_tree_at(dir->fd(), name);
    if (gone) result.removed.push_back(std::move(name));
  }

  for (const auto& raw : names_in(dir->fd())) {
    std::string name = utf8_lossy(raw);
    if (name.size() < 5) continue;
    bool candidate = is_mod_file_name(name) ||
                     (ascii_lowered(name) == "winmm.dll" && is_patch_loader(dir->fd(), raw));
    if (!candidate || !is_regular_file_at(dir->fd(), raw)) continue;
    if (!unlink_at(dir->fd(), raw)) result.removed.push_back(std::move(name));
  }
  return result;
}

}  // namespace obryn
