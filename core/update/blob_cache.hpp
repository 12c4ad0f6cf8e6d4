#pragma once
// The blob cache: ".obryn_cache" in the game folder, whole files named by the lower-case hex
// of their SHA-256. Every file an update replaces or deletes goes there first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/hash/sha256.hpp"
#include "core/util/update_error.hpp"
#include "core/update/progress.hpp"
#include "core/update/swap.hpp"

namespace obryn {

inline constexpr std::uint64_t kDefaultCacheLimit = 6ULL << 30;

std::filesystem::path blob_cache_folder(const std::filesystem::path& game);

// Keeps the current contents of the regular file `name` in the folder `dir` in the cache
// (hashing it when no digest is given) and makes the blob young. A file that is about to be
// replaced or deleted is linked into the cache (through the run's `disk`) rather than copied
// while its name still holds the very file that was opened and it has no other name. A blob
// already there is made young only when it is a regular file with no other name; otherwise it
// is left as it is. Reports nothing.
void store_blob(Disk& disk, const GameDir& game, int dir, const std::string& name,
                const std::optional<Sha256Digest>& digest);

// The file from the cache: copied to the temporary beside `place` and verified while copying,
// then swapped in; the copy, its flush and the swap go through `disk`. False when the cache
// cannot give it (a blob that fails to verify is deleted); an error only when the final
// rename fails. `copied` hears of the copy after each MiB.
std::expected<bool, UpdateError> try_blob_cache(Disk& disk, const GameDir& game, const PendingFile& pending,
                                                const Located& place, const CopyProgress& copied = {});

// Deletes the oldest blobs (then the smaller, then by name) until the cache holds at most
// `limit` bytes. Folders in the cache are never counted or touched. Reports nothing.
void prune_cache(const GameDir& game, std::uint64_t limit);

}  // namespace obryn
