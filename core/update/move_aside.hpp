#pragma once
// The one way a file of the player's is moved aside into a dated folder of the launcher's cache
// (".obryn_cache/junk-…", ".obryn_cache/old-addons-…"): the clean-up, the removal, the launch
// guard and a take-out's kept copy all move this way, so the player finds every moved file the
// same way and none is ever lost under another.
#include <string>
#include <string_view>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"

namespace obryn {

// Whether the folders a move touched are flushed before it answers: a copy whose other place is
// about to go (a take-out's kept copy) must be on disk first.
enum class AsideFlush { no, both_folders };

// What a move aside did: where the entry went, relative to the game folder ("" when it stayed
// where it was), and what failed. A flush that fails after the rename leaves both: the entry is
// at `to`, and the caller says so beside the failure.
struct MovedAside {
  std::string to;
  std::error_code error;
  bool moved() const { return !to.empty(); }
  explicit operator bool() const { return moved() && !error; }
};

// Moves the entry at `from` (a file, a folder or a link, never what a link points to; no link on
// the way to it) to `to`, both relative to the game folder, through `disk`. The folders on the
// way to `to` are made, and flushed into their parents (locate_made). What stands at `to` is
// never replaced: the entry then takes the first free of "{to}.1", "{to}.2", …
MovedAside move_aside(const GameDir& game, std::string_view from, const std::string& to, Disk& disk,
                      AsideFlush flush = AsideFlush::no);

}  // namespace obryn
