#pragma once
// The verified manifest of one version: from the manifests cache in the game folder when a
// valid signed pair lies there, else from the file mirrors (and then cached).
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// Whether a manifest fetched from the mirrors is kept in the game folder's cache. Where the mod
// is not installed (an estimate for the page) nothing is written into the game folder.
enum class ManifestCache { keep, leave };

// Blocking. The version id names the files "{id}.manifest" and "{id}.manifest.sig" on the
// mirrors and in the cache, so only ids made of safe file-name characters are accepted.
// The cache step never looks at the cancel flag: a valid cached pair is returned even then.
std::expected<Manifest, UpdateError> load_manifest(const std::filesystem::path& game,
                                                   net::MirrorList& mirrors, std::string_view version,
                                                   ManifestCache cache = ManifestCache::keep);

// Whether a signed manifest in the manifests cache gives the file at `path` (spelled exactly) the
// digest `digest` (lower-case hex): bytes the launcher itself placed there for some version of
// some install, which no edit of the player's has. The folder listed and each file opened through
// `disk`; a pair that does not verify or parse counts for nothing, a folder or file that cannot
// be read is the error. No cache folder is none.
std::expected<bool, std::error_code> cached_manifests_give(const GameDir& game, std::string_view path,
                                                           std::string_view digest, Disk& disk);

}  // namespace obryn
