#pragma once
// Taking the mod out of the game folder: every installed file of the mod and of its add-ons,
// the add-ons' backups put back, the mod's folders, its files in the folder's top level and the
// launcher's cache.
//
// The game folder also holds the paid game and whatever the user keeps there, so nothing here
// follows a symbolic link: a linked folder is removed as the link, never what it points to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/addon_takeout.hpp"

namespace obryn {

struct RemovalResult {
  std::uint64_t files = 0;           // installed files deleted (add-ons and the mod together)
  std::vector<std::string> removed;  // folders, then top-level files, in the order removed
  friend bool operator==(const RemovalResult&, const RemovalResult&) = default;
};

// Whether a top-level name of the game folder is one of the mod's own files by its name alone:
// it begins with "obryn" (any case) and ends with one of the mod's file kinds, or carries
// ".launchconfig" anywhere.
bool is_mod_file_name(std::string_view name);

// Whether an entry of the launcher's cache folder holds files of the player's that a clean-up or
// the launch guard moved aside ("junk-…", "old-addons-…"): the player keeps those.
bool is_moved_aside_folder(std::string_view name);

// The whole removal for the game folder with the add-on ids of the catalogue, in catalogue
// order, then every add-on with a record the catalogue does not list. Each add-on is taken out
// first (take_out_addon through `disk`); when any of them cannot be, the answer is every such
// add-on with why, and nothing else is removed: the mod stays whole around the player's files
// still to come back, and the next removal starts again. Past the take-outs, a folder that
// cannot be listed (every folder is listed through `disk`) stays and is the answer, naming it,
// once the rest has been tried: what it holds is not known to be gone. Other failures (a folder
// or file that does not go) are passed over; the answer tells what went. The cache folder keeps
// what was moved aside of the player's (is_moved_aside_folder) and stays only then.
using Removal = std::expected<RemovalResult, std::vector<TakeOutFailure>>;
Removal remove_mod(const std::filesystem::path& game, const std::vector<std::string>& addon_ids,
                   Disk& disk = real_disk());

}  // namespace obryn
