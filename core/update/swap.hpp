#pragma once
// Putting a rebuilt, verified file in place of the installed one. Every step acts in the real
// folder that holds the file, opened once through the game folder (a `Located`): a folder
// swapped for a link after that can no longer send a write, a rename or a cache link elsewhere.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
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

// "{name}.obrynupd", the temporary beside the file `name`.
std::string temp_name_for(std::string_view name);

// "{name}.obrynold": where the delta swap moves the file `name` when it cannot be replaced in
// place. A suffix of the launcher's own, so no file of the player's ("{name}.old", say) is
// ever deleted or moved for it.
inline constexpr std::string_view kAsideSuffix = ".obrynold";
std::string aside_name_for(std::string_view name);

// Creates the temporary beside the file at `place` as a new, empty file of our own: a stale
// file or a link under its name is removed first and never written through.
std::expected<UniqueFd, std::error_code> create_temp(const Located& place);
// Deletes the temporary beside the file at `place` (the entry itself); failures are passed over.
void remove_temp(const Located& place);

// The blob-cache and LAN sources: keeps the old contents in the blob cache, renames the
// temporary onto the file through `disk`. A failed rename is a Disk error and leaves the
// temporary in place. `written` is an open descriptor of the file that was written and
// verified, held by the caller until the swap returns: when the
// temporary's name no longer holds it, what stands there is deleted, never renamed, and when
// the file's name does not hold it after the rename, the swap fails too; both with the Disk
// error "{path} was replaced while the update was putting it in place, so the update
// stopped. Run the update again."
std::expected<void, UpdateError> swap_in(Disk& disk, const GameDir& game, const PendingFile& pending,
                                         const Located& place, int written);

// The delta download's swap: as swap_in, and when the rename fails, moves the file aside to
// its aside name (aside_name_for; a stale file there, a previous swap's, goes first) and tries
// once more. Otherwise "{path}: {error} (is the game running?)", or,
// when a folder stands at the file's place, a text that says so; the temporary is deleted then.
// `written` is checked at every rename as in swap_in.
std::expected<void, UpdateError> swap_in_with_fallback(Disk& disk, const GameDir& game,
                                                       const PendingFile& pending, const Located& place,
                                                       int written);

}  // namespace obryn
