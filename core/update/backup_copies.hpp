#pragma once
// What an add-on's backup folder holds, read so that a folder that cannot be read is never
// taken for an empty one, and the writes that put a copy in place for good: folders made on the
// way flushed into their parents, the file flushed, renamed, and its folder flushed.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/move_aside.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/tree_walk.hpp"

namespace obryn {

// The paths ("/" between names) of the regular files below the backup folder open at `folder`,
// the temporaries of a cut copy left out, each folder listed with `list` (Disk::list_at): a
// folder that does not open or cannot be listed, or one on another file system, is the answer,
// never fewer copies.
std::expected<std::set<std::string>, std::error_code> copies_below(int folder, const ListFn& list);

// Deletes the temporaries that backup copies cut part-way left below the add-on's backup folder,
// through `disk`; a folder that cannot be walked or a temporary that stays is the answer.
[[nodiscard]] std::error_code drop_backup_temporaries(const GameDir& game, std::string_view id, Disk& disk);

// The folder holding `rel`'s last piece below the game folder, reached with no link followed;
// each folder missing on the way is made and the folder it was made in flushed through `disk`,
// so a file renamed into it later is not lost with the folder at a power cut.
std::expected<Located, std::error_code> locate_made(const GameDir& game, std::string_view rel, Disk& disk);

// Moves the add-on's backup copy of `path` (the player's file the add-on once wrote over) into
// ".obryn_cache/old-addons-{unix seconds}/{path}", or a free name beside that when one stands
// there, through `disk` with both folders flushed: where a copy may no longer go back, it is
// still never deleted. Answers where it went, relative to the game folder, and what failed (a
// flush after the rename leaves both).
// ".obryn_cache/old-addons-{unix seconds}": where copies of the player's the add-ons no longer
// hold go, below the game folder, beside the blob cache.
inline constexpr std::string_view kOldAddonsPrefix = "old-addons-";
std::string old_addons_folder(std::uint64_t unix_seconds);

MovedAside keep_copy_aside(const GameDir& game, std::string_view id, const std::string& path, Disk& disk);

// The folder a copy kept aside (`copy`, as keep_copy_aside answered it) went to: the copy keeps
// its path below it, or sits beside a copy there before it under a name of its own.
std::string kept_in(const std::string& copy, const std::string& path);

// The digest of the regular file at `rel` below the game folder, opened through `disk` with no
// link followed; none when nothing or no regular file is there. A file that cannot be read is
// the error.
std::expected<std::optional<std::string>, std::error_code> standing_digest(const GameDir& game, std::string_view rel,
                                                                           Disk& disk);

// Whether the bytes of digest `standing` at `path` are ones the launcher placed there: the digest
// the install's record gives the file (`recorded`), the size and time the record took when the
// launcher last wrote the file (an option or a library list it edits: rerecord_file), or one a
// cached manifest gives the path (cached_manifests_give). A player's edit is none of these.
std::expected<bool, std::error_code> launcher_wrote(const GameDir& game, std::string_view path, std::string_view standing,
                                                    const StateFile& recorded, Disk& disk);

}  // namespace obryn
