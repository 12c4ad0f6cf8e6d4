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
  // The player's files found in the mod's folders, moved aside (relative paths as found, in the
  // order moved), and the folder below the game folder they went to ("" when none).
  std::vector<std::string> moved;
  std::string moved_to;
  // The player's files changed since an add-on wrote them: they stay, and the copies they had
  // replaced are kept aside (take_out_addon).
  std::vector<KeptAside> kept;
  friend bool operator==(const RemovalResult&, const RemovalResult&) = default;
};

// A removal that did not complete: what failed or stayed, each naming its file or folder (an
// add-on that could not be taken out by its id), and what was done before or beside it.
struct RemovalFailure {
  std::vector<TakeOutFailure> failures;
  RemovalResult done;
};

// Whether a top-level name of the game folder is one of the mod's own files by its name alone:
// it begins with "obryn" (any case) and ends with one of the mod's file kinds, or carries
// ".launchconfig" anywhere.
bool is_mod_file_name(std::string_view name);

// Whether a name is one the launcher gives its own temporaries beside a file it writes (a rebuild,
// a copy back, a backup copy, a rewritten file): only those go with the mod's folders unasked.
bool is_launcher_temporary(std::string_view name);

// Whether an entry of the launcher's cache folder holds files of the player's that a clean-up or
// the launch guard moved aside ("junk-…", "old-addons-…"): the player keeps those.
bool is_moved_aside_folder(std::string_view name);

// The whole removal for the game folder with the add-on ids of the catalogue, in catalogue
// order, then every add-on with a record the catalogue does not list, found from one checked
// reading (AddonReading, through `disk`): a record or listing it needs that cannot be read is
// the answer, naming it, and nothing is removed. Each add-on is taken out first; when any of
// them cannot be, the answer is every such add-on with why, and nothing else is removed: the mod
// stays whole around the player's files still to come back, and the next removal starts again.
// Then the files the mod's record lists go (uninstall_files; a record that cannot be read is the
// answer, nothing more removed).
//
// Only what is the launcher's goes: in the mod's folders every file that neither record holds
// nor is a launcher temporary (is_launcher_temporary) is the player's, and is moved aside into
// ".obryn_cache/junk-{unix_seconds}" under its relative path (never replacing what is there),
// where it stays with the cache folder's other moved-aside folders (is_moved_aside_folder).
// Every part that stays (a folder that cannot be listed, a file or folder that does not go or
// move, the state folder, the cache's files, a top-level file of the mod) is named in the
// failure once the rest has been tried, beside what was done: what it holds is not known to be
// gone, and the next removal starts again.
//
// Before the first of the mod's own files goes, the state folder gets a mark that a removal is
// under way (removal_unfinished): it goes with the state folder once everything else went, so a
// removal that stops or is cut after that point leaves the folder told as partly removed, and
// nothing there counts as an installed mod until a removal completes or an install puts it back.
using Removal = std::expected<RemovalResult, RemovalFailure>;
Removal remove_mod(const std::filesystem::path& game, const std::vector<std::string>& addon_ids,
                   std::uint64_t unix_seconds, Disk& disk = real_disk());

// Whether a removal began deleting the mod's own files in `game` and did not complete.
bool removal_unfinished(const std::filesystem::path& game);
// Drops that mark once an install has put the mod back whole (no mark is no error).
std::error_code clear_removal_mark(const std::filesystem::path& game, Disk& disk = real_disk());

}  // namespace obryn
