#pragma once
// Putting a rebuilt, verified file in place of the installed one.
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/replace.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// One file the checking found out of date, with the digest of its current contents when the
// checking read them whole.
struct PendingFile {
  ManifestFile file;
  std::optional<Sha256Digest> digest;
};

inline constexpr std::string_view kRebuildTempSuffix = ".obrynupd";

// "{local's name}.obrynupd" beside it.
std::filesystem::path temp_path_for(const std::filesystem::path& local);

// Creates `temp` as a new, empty file of our own: a stale file or a link under its name is
// removed first and never written through.
std::expected<UniqueFd, std::error_code> create_temp(const std::filesystem::path& temp);
// Flushes the folder that holds `path`, so that a rename in it survives a power cut.
void sync_parent(const std::filesystem::path& path);

// The blob-cache and LAN sources: keeps the old contents in the blob cache, renames `temp`
// onto `local` through `disk`. A failed rename is a Disk error and leaves `temp` in place.
std::expected<void, UpdateError> swap_in(Disk& disk, const std::filesystem::path& game, const PendingFile& pending,
                                         const std::filesystem::path& local, const std::filesystem::path& temp);

// The delta download's swap: as swap_in, and when the rename fails, moves local aside to
// "{name}.old" and tries once more. Otherwise "{path}: {error} (is the game running?)";
// the temporary file is deleted then.
std::expected<void, UpdateError> swap_in_with_fallback(Disk& disk, const std::filesystem::path& game,
                                                       const PendingFile& pending,
                                                       const std::filesystem::path& local,
                                                       const std::filesystem::path& temp);

}  // namespace obryn
