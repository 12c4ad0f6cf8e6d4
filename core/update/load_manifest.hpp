#pragma once
// The verified manifest of one version: from the manifests cache in the game folder when a
// valid signed pair lies there, else from the file mirrors (and then cached).
#include <expected>
#include <filesystem>
#include <string_view>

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

}  // namespace obryn
