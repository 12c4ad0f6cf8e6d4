#pragma once
// The clean-up of the game folder: stray libraries and left-overs of earlier hand-installed
// packages that no wanted install records are moved into a dated folder of the blob cache, and
// libraries that no longer exist leave the launch configuration's injected list. Nothing is
// deleted; everything moved can be moved back by hand.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/housekeeping.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

struct JunkResult {
  std::string backup;                   // the dated folder, whether or not it was made
  std::vector<std::string> moved;       // relative paths as found, in the order moved
  std::vector<std::string> uninjected;  // library names taken out of the injected list
  // What should have gone and stays, each "{path}: {what failed}: {reason}", in the order met;
  // of those, the files that did not move aside, with why.
  std::vector<std::string> stayed;
  std::vector<NotMoved> not_moved;
  friend bool operator==(const JunkResult&, const JunkResult&) = default;
};

// The relative paths, ASCII letters lower-cased, recorded by the mod's install and by each
// wanted add-on's install, the records read through `disk`. A record that cannot be read is the
// answer, naming it (unreadable_state): what it keeps is not known.
std::expected<std::set<std::string>, UpdateError> junk_keep_set(const GameDir& game,
                                                                 const std::vector<AddonFacts>& addons,
                                                                 const std::map<std::string, bool>& choices,
                                                                 Disk& disk);

// ".obryn_cache/junk-{unix seconds}".
std::string junk_folder(std::uint64_t unix_seconds);

struct JunkContext {
  const GameDir& game;
  std::set<std::string> keep;
  std::string destination;  // relative to the game folder, "/" between names
  std::vector<std::string> moved;
  Disk* disk = &real_disk();
};

// Moves the entry at `rel` (a file, a folder or a link, never what a link points to) to the
// same relative place below the destination (move_aside), unless it is absent or kept. An entry
// already there is never replaced: the newcomer takes a free name beside it. The error when the entry
// is there and stays (none when it moved, is kept or is gone).
std::error_code move_junk(JunkContext& context, std::string_view rel);

// The whole clean-up. The keep set and the listing of "Obryn_DLLs" (through `disk`) are read
// before anything moves: one that cannot be read is the answer, naming the file or folder, and
// nothing is moved. Then every item is tried: one that cannot be moved aside, a library that
// cannot be taken out of the injected list (named in `uninjected` only once a launch
// configuration no longer lists it) and a record that cannot keep a rewritten file's new size
// are told in `stayed`.
std::expected<JunkResult, UpdateError> clean_game_folder(const std::filesystem::path& game,
                                                         const std::vector<AddonFacts>& addons,
                                                         const std::map<std::string, bool>& choices,
                                                         std::uint64_t unix_seconds, Disk& disk = real_disk());

}  // namespace obryn
