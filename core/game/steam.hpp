#pragma once
// Where Steam lives for this user: its installation folders (roots), its library folders,
// the game's folder in a library and the Documents folders the game writes to.
// Every call looks at the file system afresh; nothing is cached, nothing written, no lock taken.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

// The parts of the process's surroundings these lookups depend on. Production reads them
// once with from_process(); tests point them at a fake home folder.
struct SteamEnv {
  // HOME when set and not empty, else the user database's home folder; none when neither.
  std::optional<std::filesystem::path> home;
  // The raw value of XDG_CONFIG_HOME when set (used only when absolute).
  std::optional<std::string> xdg_config_home;

  static SteamEnv from_process();
};

// Two paths are the same when their components are: trailing and doubled slashes and "."
// components make no difference. Nothing is looked up on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// One plain path component: not empty, not "." or "..", no "/" and no NUL. Names read from
// Steam's files or the catalogue must pass before they become part of a path.
bool is_plain_name(std::string_view name);

// True when `dir`/`name` is a regular file (links followed). `name` must be one plain file
// name: anything with a slash, "." or ".." gives false.
bool has_marker(const std::filesystem::path& dir, std::string_view name);

// Steam installations under the home folder, canonical where possible, without repeats:
// ~/.steam/steam, ~/.steam/root, ~/.local/share/Steam, then the Flatpak client's folder.
// Each counts only when it holds a "steamapps" folder.
std::vector<std::filesystem::path> steam_roots(const SteamEnv& env);

// The library paths named on the "path" lines of a libraryfolders.vdf text, in file order,
// backslash pairs made single. Relative paths are left out: they would be taken relative to
// whatever folder the launcher happens to run in.
std::vector<std::filesystem::path> library_paths_from_text(std::string_view text);

// Every root, each followed by the libraries its steamapps/libraryfolders.vdf names that
// hold a "steamapps" folder; no folder twice.
std::vector<std::filesystem::path> steam_libraries(const SteamEnv& env);

// The first library's steamapps/common/<folder> that holds `marker`. `folder` must be one
// plain folder name. A candidate whose path is not valid UTF-8 is passed over: the answer
// goes into settings.json and the status record, which hold only UTF-8.
std::optional<std::filesystem::path> find_game_in_steam(const SteamEnv& env,
                                                        std::string_view folder,
                                                        std::string_view marker);

// The Documents folder inside the game's Proton prefix, found from the library that holds
// `game_dir` (its third parent); none when that folder does not exist.
std::optional<std::filesystem::path> prefix_documents(const std::filesystem::path& game_dir,
                                                      std::uint64_t app_id);

// The folder where the game keeps its settings: the Proton prefix's Documents for the game
// found in a Steam library, else the user's XDG Documents folder (not checked to exist).
std::optional<std::filesystem::path> documents_dir(const SteamEnv& env);

// The XDG_DOCUMENTS_DIR entry of user-dirs.dirs, read as xdg-user-dirs defines it.
std::optional<std::filesystem::path> xdg_documents_dir(const SteamEnv& env);

// True when the path's bytes are valid UTF-8; such a path can be stored in JSON.
bool is_utf8_path(const std::filesystem::path& path);

}  // namespace obryn
