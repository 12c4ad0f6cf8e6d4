/*
 * Deletes the files an install's old record lists that the new manifest no longer ships. The old
 * record is filtered by a set of the manifest's paths. Each dropped path is reached without
 * following links and its standing digest read. launcher_wrote then decides whether the bytes are
 * the launcher's: those go to store_blob, are unlinked and have their folder flushed, while
 * player-changed ones are logged and returned in `kept`. The first read, delete or flush failure
 * ends the loop.
 */
#include "core/update/dropped_files.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/update/backup_copies.hpp"
#include "core/update/blob_cache.hpp"
#include "core/util/community_log.hpp"
#include "core/util/last_error.hpp"

namespace obryn {

std::expected<DroppedFiles, UpdateError> remove_dropped_files(const GameDir& game, const State& old,
                                                              const Manifest& manifest, Disk& disk) {
  // The views point into manifest.files' strings, so the set is only valid while `manifest` lives.
  std::unordered_set<std::string_view> listed;
  listed.reserve(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  DroppedFiles out;
  for (const auto& f : old.files) {
    if (listed.contains(f.path)) continue;
    // Never through a linked folder: what it holds is not part of this install.
    auto at = game.locate(f.path, false);
    if (!at) {
      const auto why = at.error();
      // Absent, a non-folder on the way, or a link loop: nothing of this install stands there, so
      // the path is skipped.
      if (is_absent(why) || why == std::errc::not_a_directory || why == std::errc::too_many_symbolic_link_levels) continue;
      return std::unexpected(UpdateError::disk(f.path + ": cannot be deleted: " + why.message()));
    }
    auto standing = standing_digest(game, f.path, disk);
    if (!standing) return std::unexpected(UpdateError::disk(f.path + ": cannot be read: " + standing.error().message()));
    // No digest means no regular file stands there, so it is left alone.
    if (!*standing) continue;
    auto ours = launcher_wrote(game, f.path, **standing, f, disk);
    if (!ours) return std::unexpected(UpdateError::disk(f.path + ": cannot be read: " + ours.error().message()));
    if (!*ours) {
      // The player's bytes: the path leaves the record with this run, the file stays theirs.
      community_log(f.path + ": changed since the launcher wrote it and no longer part of the new version, so it "
                             "stays as it is");
      out.kept.push_back(KeptAside{f.path, {}});
      continue;
    }
    store_blob(disk, game, at->dir.get(), at->name, std::nullopt);
    // A file already gone counts as deleted.
    if (auto ec = disk.unlink_file_at(at->dir.get(), at->name); ec && !is_absent(ec))
      return std::unexpected(UpdateError::disk(f.path + ": cannot be deleted: " + ec.message()));
    // The folder is flushed so the unlink is durable before it is counted.
    if (auto ec = disk.sync(at->dir.get()))
      return std::unexpected(UpdateError::disk(f.path + ": its folder cannot be flushed: " + ec.message()));
    out.removed += 1;
  }
  return out;
}

}  // namespace obryn
