#pragma once
// Taking the mod out of the game folder: every installed file of the mod and of its add-ons,
// the add-ons' backups put back, the mod's folders and its files in the folder's top level.
//
// The game folder also holds the paid game and whatever the user keeps there, so nothing here
// follows a symbolic link: a linked folder is removed as the link, never what it points to.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/game_dir.hpp"

namespace obryn {

struct RemovalResult {
  std::uint64_t files = 0;           // installed files deleted (add-ons and the mod together)
  std::vector<std::string> removed;  // folders, then top-level files, in the order removed
  friend bool operator==(const RemovalResult&, const RemovalResult&) = default;
};

// Removes the entry `name` directly inside `dir` with everything below it. A symbolic link is
// removed itself; a real folder is emptied one entry at a time without entering any link.
// True when the entry is gone.
bool remove_tree_at(int dir, const std::string& name);

// Whether a top-level name of the game folder is one of the mod's own files by its name alone:
// it begins with "obryn" (any case) and ends with one of the mod's file kinds, or carries
// ".launchconfig" anywhere.
bool is_mod_file_name(std::string_view name);

// The whole removal for the game folder with the add-on ids of the catalogue, in catalogue
// order. Failures along the way are passed over; the answer tells what went.
RemovalResult remove_mod(const std::filesystem::path& game, const std::vector<std::string>& addon_ids);

}  // namespace obryn
