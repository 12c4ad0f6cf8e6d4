/*
 * Finds the Steam installations under the user's home folder and the library folders their
 * libraryfolders.vdf files name. From these it finds the game's folder in the first library that
 * holds its marker file. From there it finds the Documents folder inside the game's compatibility
 * prefix, falling back to the XDG Documents entry. Paths are compared by their components, so a
 * folder reached twice is listed once.
 */
#include "core/game/steam.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/game/text_file.hpp"
#include "core/util/ascii.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {

// The built-in game record: the Documents folder belongs to the game itself, whatever
// game record a catalogue names.
constexpr std::string_view kBuiltinGameFolder = "Dawn of War II - Retribution";
// The file that must be present for a library folder to count as the game's.
constexpr std::string_view kBuiltinGameMarker = "DOW2.exe";
constexpr std::uint64_t kBuiltinGameAppId = 56400;

std::optional<fs::path> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit, and the buffer then starts at 16384 bytes.
  if (size <= 0) size = 16384;
  std::string buf(static_cast<std::size_t>(size), '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A buffer that is too small gives ERANGE, and it doubles up to 1 MiB, so from 16384 it tries
  // sizes up to 1048576 bytes and then stops.
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  // No entry, or an entry without a home folder, gives none.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The components that count for equality: no empty ones (trailing slash), no ".".
std::vector<std::string> significant_parts(const fs::path& p) {
  std::vector<std::string> parts;
  // Iterating "/games/x/" yields "/", "games", "x" and an empty last part. Dropping the empty part
  // and any "." makes it equal "/games/x", while ".." is kept.
  for (const fs::path& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    parts.push_back(s);
  }
  return parts;
}

void append_unique(std::vector<fs::path>& list, fs::path p) {
  for (const fs::path& have : list) {
    if (same_path(have, p)) return;
  }
  list.push_back(std::move(p));
}

std::string replace_backslash_pairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    // Only the second of a pair is dropped, so three backslashes become two.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
  }
  return out;
}

// Shell-style unescaping of a user-dirs.dirs value: a backslash keeps the byte after it.
std::string unescape_user_dir(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

std::string_view trim_blank(std::string_view s) { return ascii_trim(s, " \t"); }

}  // namespace

SteamEnv SteamEnv::from_process() {
  SteamEnv env;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    env.home = fs::path(home);
  } else {
    env.home = home_from_user_database();
  }
  // Kept raw even when relative; xdg_documents_dir decides whether to use it.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) env.xdg_config_home = std::string(xdg);
  return env;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return significant_parts(a) == significant_parts(b);
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool has_marker(const fs::path& dir, std::string_view name) {
  if (!is_plain_name(name)) return false;
  std::error_code ec;
  // Errors such as a missing folder or no permission answer false.
  return fs::is_regular_file(dir / fs::path(name), ec);
}

std::vector<fs::path> steam_roots(const SteamEnv& env) {
  std::vector<fs::path> roots;
  if (!env.home || env.home->empty()) return roots;
  static constexpr std::string_view kCandidates[] = {
      ".steam/steam",
      ".steam/root",
      ".local/share/Steam",
      ".var/app/com.valvesoftware.Steam/.local/share/Steam",
  };
  for (std::string_view rel : kCandidates) {
    fs::path candidate = *env.home / fs::path(rel);
    // Only folders that hold steamapps count, which also drops candidates that do not exist.
    if (!is_dir(candidate / "steamapps")) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    // Canonical paths make a root that links to another compare equal to it; when resolution
    // fails, the path is kept as given.
    append_unique(roots, ec ? std::move(candidate) : std::move(canonical));
  }
  return roots;
}

std::vector<fs::path> library_paths_from_text(std::string_view text) {
  std::vector<fs::path> paths;
  constexpr std::string_view kKey = "\"path\"";
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);

    // A line such as "path" "/mnt/games" yields /mnt/games, and any number of quotes is stripped
    // from either end of the value.
    line = utf8::trim(line);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = utf8::trim(line.substr(kKey.size()));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    std::string path = replace_backslash_pairs(value);
    // A NUL byte would cut the path short in system calls, so such values are skipped.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) continue;
    paths.emplace_back(std::move(path));
  }
  return paths;
}

std::vector<fs::path> steam_libraries(const SteamEnv& env) {
  std::vector<fs::path> libraries;
  for (fs::path& root : steam_roots(env)) {
    // Built before root is moved into the list, which leaves root unusable.
    const fs::path list_file = root / "steamapps" / "libraryfolders.vdf";
    append_unique(libraries, std::move(root));
    // Without readable text, the root stands alone in the list.
    const std::optional<std::string> text = read_utf8_file(list_file);
    if (!text) continue;
    for (fs::path& library : library_paths_from_text(*text)) {
      if (is_dir(library / "steamapps")) append_unique(libraries, std::move(library));
    }
  }
  return libraries;
}

std::optional<fs::path> find_game_in_steam(const SteamEnv& env, std::string_view folder,
                                           std::string_view marker) {
  if (!is_plain_name(folder)) return std::nullopt;
  for (const fs::path& library : steam_libraries(env)) {
    fs::path game = library / "steamapps" / "common" / fs::path(folder);
    if (!is_utf8_path(game)) continue;
    if (has_marker(game, marker)) return game;
  }
  return std::nullopt;
}

std::optional<fs::path> prefix_documents(const fs::path& game_dir, std::uint64_t app_id) {
  // Parents are counted on the components, as "/games/x" has two ("/games" and "/").
  const std::vector<std::string> parts = significant_parts(game_dir);
  // For "/lib/steamapps/common/Game" the parts are "/", "lib", "steamapps", "common" and "Game".
  // That is four normal ones, and the loop keeps the first two, giving "/lib".
  const std::size_t normal = parts.size() - (game_dir.has_root_directory() ? 1 : 0);
  // Fewer than three normal parts leaves no third parent above the game folder.
  if (normal < 3) return std::nullopt;
  fs::path library;
  for (std::size_t i = 0; i + 3 < parts.size(); ++i) library /= parts[i];
  fs::path docs = library / "steamapps" / "compatdata" / std::to_string(app_id) / "pfx" /
                  "drive_c" / "users" / "steamuser" / "Documents";
  if (!is_dir(docs)) return std::nullopt;
  return docs;
}

std::optional<fs::path> xdg_documents_dir(const SteamEnv& env) {
  if (!env.home || env.home->empty()) return std::nullopt;
  fs::path config = *env.home / ".config";
  if (env.xdg_config_home && !env.xdg_config_home->empty() &&
      env.xdg_config_home->front() == '/') {
    // Only an absolute value replaces ~/.config.
    config = *env.xdg_config_home;
  }
  const std::optional<std::string> text = read_utf8_file(config / "user-dirs.dirs", 1u << 20);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blank(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR") continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    // An unusable value counts as no entry; a later DOCUMENTS line may still give one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // A bare "$HOME/" is passed over, as is any value that is neither under $HOME/ nor absolute.
    if (value == "$HOME/") continue;
    if (value.starts_with("$HOME/")) return *env.home / unescape_user_dir(value.substr(6));
    if (value.starts_with("/")) return fs::path(unescape_user_dir(value));
  }
  return std::nullopt;
}

std::optional<fs::path> documents_dir(const SteamEnv& env) {
  if (std::optional<fs::path> game =
          find_game_in_steam(env, kBuiltinGameFolder, kBuiltinGameMarker)) {
    if (std::optional<fs::path> docs = prefix_documents(*game, kBuiltinGameAppId)) return docs;
  }
  return xdg_documents_dir(env);
}

// Checks the raw native bytes, not any converted form.
bool is_utf8_path(const fs::path& path) { return utf8::valid(path.native()); }

}  // namespace obryn
