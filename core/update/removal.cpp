#include "core/update/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "core/fs/replace.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/junk.hpp"
#include "core/update/state.hpp"
#include "core/update/swap.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/ascii.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/tree_walk.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// A real patch loader is well below this; anything larger is not looked through.
constexpr std::size_t kLoaderMaxBytes = 64u << 20;

// Removed in this order; the last one holds the install states, so it goes after everything
// that needed them. The cache folder takes what is moved aside, so it comes after the folders
// that may hold the player's files.
constexpr std::string_view kCacheFolder = ".obryn_cache";
constexpr std::array<std::string_view, 8> kModFolders = {
    "Obryn", "Obryn_bin", "Obryn_bin_Test", "Obryn_Test", "Obryn_DLLs", "quellkit", kCacheFolder, kStateFolder};

// The suffix a replaced file's temporary carries before its random part (create_unique_temp_at).
constexpr std::string_view kReplaceTemp = ".obryntmp";

// In the state folder while a removal that began deleting the mod's own files is not complete.
constexpr std::string_view kRemovalMark = "removal-unfinished";

// The mark written and flushed, before any of the mod's own files goes. With no state folder no
// record tells the mod as installed, and no mark is needed.
std::error_code mark_removal(const GameDir& game, Disk& disk) {
  auto folder = game.open_folder(kStateFolder, false);
  if (!folder) return is_absent(folder.error()) ? std::error_code{} : folder.error();
  return replace_file_at(folder->get(), std::string(kRemovalMark), std::string(kRemovalMark) + std::string(kReplaceTemp),
                         "a removal of the mod began and did not complete\n", 0644, disk);
}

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

// A part of the mod that stays, named with what befell it and why.
TakeOutFailure stays(const std::string& path, std::string_view what, const std::error_code& error) {
  std::string text = path + ": ";
  if (what == "elsewhere") text += "on another file system, left as it is";
  else if (what == "unread") text += "cannot be read: " + error.message();
  else if (what == "unmoved") text += "cannot be moved aside: " + error.message();
  else if (what == "unwritten") text += "cannot be written: " + error.message();
  else text += "cannot be deleted: " + error.message();
  return TakeOutFailure{{}, UpdateError::disk(std::move(text)), {}, path, std::string(what), error};
}

// A folder that could not be listed: what it holds may be anything, so it stays and the removal
// answers it.
TakeOutFailure unlisted(const std::string& path, const std::error_code& error) { return stays(path, "unread", error); }

const char* stay_of(TreeStay what) {
  switch (what) {
    case TreeStay::elsewhere: return "elsewhere";
    case TreeStay::unread: return "unread";
    case TreeStay::undeleted: break;
  }
  return "undeleted";
}

// Deletes the mod's folder `name` below `dir` (named `prefix` + `name` in an answer), each folder
// listed through `disk`, with what `passed_over` names left in place. True when it went; what
// stays of it is added to `failed`, named: a listing that failed inside it as "cannot be read", a
// folder on another file system as left as it is, anything else as "cannot be deleted".
bool remove_mod_tree(int dir, const std::string& name, const std::string& prefix, Disk& disk,
                     std::vector<TakeOutFailure>& failed, std::function<bool(std::string_view)> passed_over = {}) {
  TreeSteps steps = deleting_steps([&](int fd) { return disk.list_at(fd); });
  steps.passed_over = std::move(passed_over);
  const TreeWalked walked = walk_tree(dir, name, name, steps);
  for (const auto& stayed : walked.stayed) failed.push_back(stays(prefix + stayed.path, stay_of(stayed.what), stayed.error));
  return walked.gone;
}

// Empties the mod's folder at `rel` (below the game folder, open at `dir` as `name`): the
// launcher's temporaries go, every other entry is moved aside into `aside`, folders are walked
// (walk_tree: no link followed, no other file system entered) and listed through `disk`. True
// when the emptied folder went; an entry that stays is added to `failed`, naming it.
bool set_aside_tree(int dir, const std::string& name, const std::string& rel, JunkContext& aside, Disk& disk,
                    std::vector<TakeOutFailure>& failed) {
  TreeSteps steps;
  steps.list = [&disk](int fd) { return disk.list_at(fd); };
  // A link or a file where a folder would be is no folder of ours: it goes aside as it is, and
  // no folder was removed.
  steps.entry = [&](int at, const std::string& entry, const std::string& path, std::vector<TreeFailure>&) {
    if (path != rel && is_launcher_temporary(entry)) {
      if (auto error = disk.unlink_file_at(at, entry); error && !is_absent(error)) {
        failed.push_back(stays(path, "undeleted", error));
        return false;
      }
      return true;
    }
    if (auto error = move_junk(aside, path)) {
      failed.push_back(stays(path, "unmoved", error));
      return false;
    }
    return path != rel;
  };
  const TreeWalked walked = walk_tree(dir, name, rel, steps);
  for (const auto& stayed : walked.stayed) failed.push_back(stays(stayed.path, stay_of(stayed.what), stayed.error));
  return walked.gone;
}

// The cache folder with everything in it but the folders of moved-aside files; true when it went.
// What stays of the rest is added to `failed`, named; the folder itself stays without a word
// while it holds the player's moved-aside files.
bool remove_cache_at(int dir, const std::string& name, Disk& disk, std::vector<TakeOutFailure>& failed) {
  const std::string below = name + "/";
  return remove_mod_tree(dir, name, {}, disk, failed, [&below](std::string_view rel) {
    return rel.starts_with(below) && rel.find('/', below.size()) == std::string_view::npos &&
           is_moved_aside_folder(rel.substr(below.size()));
  });
}

}  // namespace

bool removal_unfinished(const std::filesystem::path& game) {
  auto dir = GameDir::open(game);
  if (!dir) return false;
  auto folder = dir->open_folder(kStateFolder, false);
  struct stat st {};
  return folder && ::fstatat(folder->get(), std::string(kRemovalMark).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::error_code clear_removal_mark(const std::filesystem::path& game, Disk& disk) {
  auto dir = GameDir::open(game);
  if (!dir) return dir.error();
  auto folder = dir->open_folder(kStateFolder, false);
  if (!folder) return is_absent(folder.error()) ? std::error_code{} : folder.error();
  if (auto error = disk.unlink_file_at(folder->get(), std::string(kRemovalMark)); error && !is_absent(error)) return error;
  return disk.sync(folder->get());
}

bool is_launcher_temporary(std::string_view name) {
  if (name.ends_with(kRebuildTempSuffix) && name.size() > kRebuildTempSuffix.size()) return true;
  if (name.ends_with(kAsideSuffix) && name.size() > kAsideSuffix.size()) return true;
  if (copy_temporary_of(name) || is_backup_temporary(name)) return true;
  const auto prefix = unique_temp_prefix(name);
  return prefix && prefix->size() > kReplaceTemp.size() && prefix->ends_with(kReplaceTemp);
}

bool is_moved_aside_folder(std::string_view name) {
  return name.starts_with("junk-") || name.starts_with(kOldAddonsPrefix);
}

bool is_mod_file_name(std::string_view name) {
  const std::string low = ascii_lowered(name);
  if (!low.starts_with("obryn")) return false;
  if (low.find(".launchconfig") != std::string::npos) return true;
  for (auto end : kModFileEnds)
    if (low.ends_with(end)) return true;
  return false;
}

Removal remove_mod(const std::filesystem::path& game, const std::vector<std::string>& addon_ids,
                   std::uint64_t unix_seconds, Disk& disk) {
  RemovalResult result;
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(RemovalFailure{{TakeOutFailure{{}, UpdateError::disk(game, dir.error())}}, {}});
  {
    // Installed add-ons the catalogue no longer lists hold the player's copies too: they go the
    // same way, or their backups would go with the state folder unrestored. A state folder that
    // cannot be listed hides them: nothing goes.
    auto reading = AddonReading::take(*dir, disk);
    if (!reading) return std::unexpected(RemovalFailure{{TakeOutFailure{{}, reading.error()}}, {}});
    std::vector<std::string> ids = addon_ids;
    std::vector<AddonFacts> listed;
    for (const auto& id : addon_ids) listed.push_back(AddonFacts{id});
    for (auto& id : unlisted_addons(*reading, listed)) ids.push_back(std::move(id));
    std::vector<TakeOutFailure> stuck;
    const auto count = [&result](const TakenOut& done) {
      result.files += done.taken.size();
      result.kept.insert(result.kept.end(), done.kept.begin(), done.kept.end());
    };
    for (const auto& id : ids) {
      auto taken = take_out_addon(*reading, id);
      if (!taken) {
        // What went before it stuck is told with it: the others taken out, their kept copies.
        count(taken.error().done);
        stuck.push_back(TakeOutFailure{id, taken.error(), taken.error().done});
        continue;
      }
      count(*taken);
    }
    // The player's files an add-on still holds come back only through its record and backup,
    // and the mod's folders hold both.
    if (!stuck.empty()) return std::unexpected(RemovalFailure{std::move(stuck), std::move(result)});
  }
  const bool marked_before = removal_unfinished(game);
  if (auto error = mark_removal(*dir, disk))
    return std::unexpected(RemovalFailure{{stays(std::string(kStateFolder) + "/" + std::string(kRemovalMark), "unwritten", error)}, std::move(result)});
  // The record tells the mod's files from the player's: one that cannot be read removes nothing,
  // and while a file it lists stays, the record stays with it and nothing else is removed.
  auto own = uninstall_files(game_target(game), disk);
  // A removal that deleted none of the mod's files leaves the mod as whole as it found it.
  if (!marked_before && (!own || (own->files == 0 && !own->stayed.empty()))) (void)clear_removal_mark(game, disk);
  if (!own) return std::unexpected(RemovalFailure{{TakeOutFailure{{}, own.error()}}, std::move(result)});
  result.files += own->files;
  if (!own->stayed.empty()) {
    std::vector<TakeOutFailure> stayed;
    for (const auto& file : own->stayed)
      stayed.push_back(stays(file.path, file.error == std::errc::cross_device_link ? "elsewhere" : "undeleted", file.error));
    return std::unexpected(RemovalFailure{std::move(stayed), std::move(result)});
  }

  // What stays from here on is answered, each part named, once everything has been tried.
  std::vector<TakeOutFailure> stayed;
  JunkContext aside{*dir, {}, junk_folder(unix_seconds), {}, &disk};
  for (auto folder : kModFolders) {
    std::string name(folder);
    // The state folder, with the mark in it, goes once everything else has been tried.
    if (folder == kStateFolder || !is_folder_at(dir->fd(), name)) continue;
    bool gone = false;
    if (folder == kCacheFolder) gone = remove_cache_at(dir->fd(), name, disk, stayed);
    else gone = set_aside_tree(dir->fd(), name, name, aside, disk, stayed);
    if (gone) result.removed.push_back(std::move(name));
  }
  result.moved = std::move(aside.moved);
  if (!result.moved.empty()) result.moved_to = aside.destination;
  // A newer file of the player's that an add-on's take-out left in one of the mod's folders moved
  // with the rest: it is told where it is, never as staying.
  for (auto& kept : result.kept)
    if (std::find(result.moved.begin(), result.moved.end(), kept.path) != result.moved.end()) kept.moved_to = result.moved_to;

  if (auto top = disk.list_at(dir->fd()); !top) {
    stayed.push_back(unlisted(game.string(), top.error()));
  } else {
    for (const auto& raw : *top) {
      std::string name = utf8_lossy(raw);
      if (name.size() < 5) continue;
      bool candidate = is_mod_file_name(name) ||
                       (ascii_lowered(name) == "winmm.dll" && is_patch_loader(dir->fd(), raw));
      if (!candidate || !is_regular_file_at(dir->fd(), raw)) continue;
      if (auto error = disk.unlink_file_at(dir->fd(), raw); !error) result.removed.push_back(raw);
      else if (!is_absent(error)) stayed.push_back(stays(raw, "undeleted", error));
    }
  }
  // The mark stays while anything stayed, or a cut before this line, tells a removal not
  // complete: the records and backups go either way, the mark and its folder last.
  if (const std::string state(kStateFolder); is_folder_at(dir->fd(), state)) {
    const std::string mark = state + "/" + std::string(kRemovalMark);
    (void)remove_mod_tree(dir->fd(), state, {}, disk, stayed, [&mark](std::string_view rel) { return rel == mark; });
    if (stayed.empty() && remove_mod_tree(dir->fd(), state, {}, disk, stayed)) result.removed.push_back(state);
  }
  if (!stayed.empty()) return std::unexpected(RemovalFailure{std::move(stayed), std::move(result)});
  return result;
}

}  // namespace obryn
