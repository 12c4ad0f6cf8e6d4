/*
 * Reads and writes an add-on's backup folder and judges the files that stand below the game
 * folder. walk, built on walk_tree, feeds copies_below and drop_backup_temporaries, and each of
 * them answers an error instead of a shorter result when a folder cannot be read. locate_made
 * makes and flushes any missing folders before a copy is renamed into place. keep_copy_aside moves
 * a copy into a timestamped old-addons folder, and kept_in recovers that folder from its answer.
 * standing_digest and launcher_wrote together decide whether the bytes at a path are the
 * launcher's or the player's.
 */
#include "core/update/backup_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/load_manifest.hpp"
#include "core/update/move_aside.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

using Visit = std::function<void(int dir, const std::string& name, const std::string& rel)>;

// Visits each entry below the folder open at `dir` that is no folder, by its path below it
// (walk_tree: no link followed, no other file system entered); the first entry or folder that
// could not be read or lies elsewhere is the error, the rest still visited.
std::error_code walk(int dir, const Visit& visit, const ListFn& list = list_names) {
  TreeSteps steps;
  steps.list = list;
  // Folders are walked, never removed: the backup's layout stays as it is.
  steps.remove_folders = false;
  steps.entry = [&visit](int at, const std::string& name, const std::string& rel, std::vector<TreeFailure>&) {
    visit(at, name, rel);
    return false;
  };
  const TreeWalked walked = walk_tree(dir, ".", "", steps);
  // Only the first entry that stayed is answered, though every reachable entry was already
  // visited.
  return walked.stayed.empty() ? std::error_code{} : walked.stayed.front().error;
}

// Walks the add-on's backup folder; no folder there is an empty walk.
std::error_code walk_backup(const GameDir& game, std::string_view id, const Visit& visit) {
  const std::string rel = backup_rel(id);
  // An id with no backup path walks nothing rather than failing.
  if (rel.empty()) return {};
  auto folder = game.open_folder(rel, false);
  // A missing backup folder is an empty walk; any other open failure is the answer.
  if (!folder) return is_absent(folder.error()) ? std::error_code{} : folder.error();
  return walk(folder->get(), visit);
}

bool is_cut_copy(std::string_view name) { return is_backup_temporary(name) || copy_temporary_of(name).has_value(); }

Visit collect_copies(std::set<std::string>& out) {
  return [&out](int dir, const std::string& name, const std::string& rel) {
    // Only entries is_regular_file_at accepts count, and leftovers of an interrupted copy are
    // skipped.
    if (!is_cut_copy(name) && is_regular_file_at(dir, name)) out.insert(rel);
  };
}

}  // namespace

std::expected<std::set<std::string>, std::error_code> copies_below(int folder, const ListFn& list) {
  std::set<std::string> out;
  // A walk error makes the whole answer an error, so a caller never works from a partial set.
  if (auto ec = walk(folder, collect_copies(out), list)) return std::unexpected(ec);
  return out;
}


std::error_code drop_backup_temporaries(const GameDir& game, std::string_view id, Disk& disk) {
  std::error_code failed;
  auto walked = walk_backup(game, id, [&](int dir, const std::string& name, const std::string&) {
    if (!is_backup_temporary(name)) return;
    // A temporary already gone counts as deleted; only the first other failure is kept, and the
    // rest are still tried.
    if (auto ec = disk.unlink_file_at(dir, name); ec && !is_absent(ec) && !failed) failed = ec;
  });
  // A walk that could not finish wins over an unlink failure.
  return walked ? walked : failed;
}

std::expected<Located, std::error_code> locate_made(const GameDir& game, std::string_view rel, Disk& disk) {
  const auto cut = split_folder_name(rel);
  if (!cut) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // A duplicate, so the loop can replace `dir` without closing the game folder's own descriptor.
  UniqueFd dir(::fcntl(game.fd(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(last_error());
  std::string_view rest = cut->folder;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string piece(rest.substr(0, slash));
    // For folder "a/b" the loop opens "a", then "b", and then stops on an empty rest; an empty
    // folder leaves `dir` at the game folder.
    rest = slash == rest.npos ? std::string_view{} : rest.substr(slash + 1);
    auto next = open_subfolder(dir.get(), piece);
    if (!next && is_absent(next.error())) {
      // EEXIST means the folder appeared meanwhile, so it is opened like any other.
      if (::mkdirat(dir.get(), piece.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      // A folder whose entry is not on disk goes again, so the next try makes and flushes it.
      if (auto ec = disk.sync(dir.get())) {
        ::unlinkat(dir.get(), piece.c_str(), AT_REMOVEDIR);
        return std::unexpected(ec);
      }
      next = open_subfolder(dir.get(), piece);
    }
    // A link, a non-folder or an unreadable entry on the way stops the walk here.
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
  }
  return Located{std::move(dir), std::string(cut->name)};
}

std::string old_addons_folder(std::uint64_t unix_seconds) {
  // With 42 seconds this gives ".obryn_cache/old-addons-42".
  return ".obryn_cache/" + std::string(kOldAddonsPrefix) + std::to_string(unix_seconds);
}

MovedAside keep_copy_aside(const GameDir& game, std::string_view id, const std::string& path, Disk& disk) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock before the epoch is clamped to 0 rather than wrapping the unsigned count.
  const std::string to = old_addons_folder(static_cast<std::uint64_t>(std::max<std::int64_t>(secs.count(), 0))) + "/" + path;
  return move_aside(game, backup_rel(id) + "/" + path, to, disk, AsideFlush::both_folders);
}

std::string kept_in(const std::string& copy, const std::string& path) {
  // Copy ".obryn_cache/old-addons-42/mods/a.esp" with path "mods/a.esp" gives
  // ".obryn_cache/old-addons-42"; a copy under a name of its own gives its own folder instead.
  if (copy.size() > path.size() + 1 && copy.ends_with("/" + path)) return copy.substr(0, copy.size() - path.size() - 1);
  const auto slash = copy.rfind('/');
  return slash == std::string::npos ? std::string() : copy.substr(0, slash);
}

std::expected<std::optional<std::string>, std::error_code> standing_digest(const GameDir& game, std::string_view rel,
                                                                           Disk& disk) {
  using Digest = std::expected<std::optional<std::string>, std::error_code>;
  auto at = game.locate(rel, false);
  if (!at) {
    const auto why = at.error();
    // A missing entry, a non-folder on the way or a link loop all mean nothing stands there.
    if (is_absent(why) || why == std::errc::not_a_directory || why == std::errc::too_many_symbolic_link_levels)
      return Digest(std::nullopt);
    return std::unexpected(why);
  }
  struct stat st {};
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Digest(std::nullopt) : std::unexpected(last_error());
  // A link, folder or device at the place is no file of the add-on's.
  if (!S_ISREG(st.st_mode)) return Digest(std::nullopt);
  auto opened = disk.open_read_at(at->dir.get(), at->name);
  if (!opened) return is_absent(opened.error()) ? Digest(std::nullopt) : std::unexpected(opened.error());
  auto digest = sha256_file(opened->release());
  if (!digest) return std::unexpected(digest.error());
  return Digest(to_hex(digest->sha256));
}

std::expected<bool, std::error_code> launcher_wrote(const GameDir& game, std::string_view path, std::string_view standing,
                                                    const StateFile& recorded, Disk& disk) {
  // An early record's empty digest never matches.
  if (!recorded.sha.empty() && standing == recorded.sha) return true;
  // The record keeps the manifest's digest for a file the launcher edits after placing it, so
  // that the next check does not fetch it again; its size and time then say the launcher wrote it.
  if (recorded.mtime != 0) {
    if (auto at = game.locate(path, false)) {
      struct stat st {};
      if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        const auto now = size_mtime_of(st);
        if (now && now->size == recorded.size && now->mtime == recorded.mtime) return true;
      }
    }
  }
  // Otherwise only a cached manifest can still show the bytes as the launcher's.
  return cached_manifests_give(game, path, standing, disk);
}

}  // namespace obryn
