#pragma once
// The two versions of the measured install on disk and their manifests, fresh copies of the
// old one for each run, and the check that a run's output is the new version.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/manifest/manifest.hpp"

namespace obryn::bench {

struct TreeShape {
  std::size_t files = 16;
  std::size_t file_size = 64u << 20;
  std::size_t edits_per_file = 10;
  std::size_t edit_size = 64u << 10;
};

struct Versions {
  Manifest v1;
  Manifest v2;
  std::map<std::string, std::filesystem::path> blobs;  // v2 file by its SHA-256, lower-case hex
};

// Writes v1 under `old_tree` and v2 (v1 with the edits written over it in place at
// deterministic random offsets, the same number in each file) under `new_tree`.
// Empty manifests when a file could not be written.
Versions make_versions(const TreeShape& shape, const std::filesystem::path& old_tree,
                       const std::filesystem::path& new_tree);

// A byte-for-byte copy of every file, read and written (never a shared-extent clone, which
// would make the copy's blocks the original's). False on any error.
bool copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// "" when every file of the manifest under `root` has its size and SHA-256 and, with
// `exact`, no other regular file lies under `root`; else what differs.
std::string check_tree(const std::filesystem::path& root, const Manifest& manifest, bool exact);

}  // namespace obryn::bench
