/*
 * Works out how to run a Steam game through Proton. resolve_proton checks that the game folder
 * sits in a library's steamapps/common and has a prefix under compatdata, then reads Steam's
 * per-app tool mapping from config.vdf. It gathers custom tools from each Steam root's
 * compatibilitytools.d and from a system folder, and picks a proton script; find_runtime then
 * looks for the runtime named in the tool's manifest. version_numbers and proton_newer_first
 * decide which tool name counts as newest.
 */
#include "core/proton/proton.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/game/text_file.hpp"
#include "core/game/vdf.hpp"
#include "core/util/ascii.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {

struct CustomTool {
  std::string name;
  fs::path folder;
};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The parent as Steam's layout counts them: "/" and "" have none, a trailing slash is no level.
std::optional<fs::path> parent_of(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  // For "/lib/steamapps/common/Game/" the loop leaves "/lib/steamapps/common/Game", so the answer
  // is "/lib/steamapps/common".
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// The "steamapps" folder of the library that holds the game: only a game folder at
// "{library}/steamapps/common/{name}" is in a library, so a prefix path named in a reason is
// always one below a real library folder.
std::optional<fs::path> steamapps_of(const fs::path& game_dir) {
  std::optional<fs::path> common = parent_of(game_dir);
  // Folder names compare ignoring ASCII case, so "Common" and "SteamApps" also match.
  if (!common || !ascii_iequals(common->filename().native(), "common")) return std::nullopt;
  std::optional<fs::path> steamapps = parent_of(*common);
  if (!steamapps || !ascii_iequals(steamapps->filename().native(), "steamapps")) return std::nullopt;
  return steamapps;
}

std::string lossy_name(const fs::path& p) { return utf8_lossy(p.filename().native()); }

// The folder's entries in listing order; nothing when it cannot be listed.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // A failure partway through the listing keeps the entries read so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

std::optional<VdfObject> read_vdf(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::nullopt;
  return vdf_parse(*text);
}

std::optional<std::string> text_child(const VdfObject& object, std::string_view key) {
  const VdfNode* node = vdf_get(object, key);
  if (node == nullptr || node->text() == nullptr) return std::nullopt;
  return *node->text();
}

std::optional<std::string> named_entry(const VdfObject& mapping, std::string_view key) {
  const VdfNode* node = vdf_get(mapping, key);
  if (node == nullptr || node->object() == nullptr) return std::nullopt;
  auto name = text_child(*node->object(), "name");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> mapped_tool(const std::vector<fs::path>& roots, std::uint32_t app_id) {
  const std::string id = std::to_string(app_id);
  for (const fs::path& root : roots) {
    auto config = read_vdf(root / "config" / "config.vdf");
    if (!config) continue;
    const VdfObject* mapping = vdf_find(*config, "CompatToolMapping");
    if (mapping == nullptr) continue;
    // Within a root the game's own entry beats the "0" entry, which acts as the default; the first
    // root that has either entry decides.
    if (auto name = named_entry(*mapping, id)) return name;
    if (auto name = named_entry(*mapping, "0")) return name;
  }
  return std::nullopt;
}

std::vector<CustomTool> custom_tools(const std::vector<fs::path>& folders) {
  std::vector<CustomTool> tools;
  for (const fs::path& folder : folders) {
    for (const fs::path& entry : list_folder(folder)) {
      // Any subfolder holding a proton file counts under its folder name, and the compat_tools
      // keys in its manifest are added as more names for the same folder, so a mapping can match
      // either.
      if (!is_file(entry / "proton")) continue;
      tools.push_back({lossy_name(entry), entry});
      auto manifest = read_vdf(entry / "compatibilitytool.vdf");
      if (!manifest) continue;
      if (const VdfObject* declared = vdf_find(*manifest, "compat_tools")) {
        for (const auto& [name, node] : *declared) tools.push_back({name, entry});
      }
    }
  }
  return tools;
}

std::string describe_mapping(const std::optional<std::string>& mapped) {
  if (!mapped) return "None";
  std::string out = "Some(\"";
  for (char c : *mapped) {
    // Quotes and backslashes are escaped: a mapping a"b prints as Some("a\"b"), and no mapping
    // prints None.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::optional<fs::path> choose_script(const std::optional<std::string>& mapped,
                                      std::vector<CustomTool> tools,
                                      const std::vector<fs::path>& libraries) {
  // Order of choice: a custom tool whose name equals the mapping; then the Steam build folder the
  // mapping translates to, in the first library that has it; then the newest custom tool; then the
  // newest "Proton " folder in any library.
  if (mapped) {
    for (const CustomTool& tool : tools) {
      if (tool.name == *mapped) return tool.folder / "proton";
    }
    if (auto folder = steam_build_folder(*mapped)) {
      for (const fs::path& library : libraries) {
        fs::path script = library / "steamapps" / "common" / *folder / "proton";
        if (is_file(script)) return script;
      }
    }
  }
  // A mapping that matches nothing falls through to these defaults instead of failing.
  if (!tools.empty()) {
    // The stable sort keeps listing order among names with equal version numbers, so the earlier
    // folder wins a tie; tools arrives by value, so the caller's list is not reordered.
    std::stable_sort(tools.begin(), tools.end(), [](const CustomTool& a, const CustomTool& b) {
      return proton_newer_first(a.name, b.name);
    });
    return tools.front().folder / "proton";
  }
  std::vector<CustomTool> builds;
  for (const fs::path& library : libraries) {
    for (const fs::path& entry : list_folder(library / "steamapps" / "common")) {
      std::string name = lossy_name(entry);
      if (name.starts_with("Proton ") && is_file(entry / "proton")) {
        builds.push_back({std::move(name), entry});
      }
    }
  }
  if (builds.empty()) return std::nullopt;
  std::stable_sort(builds.begin(), builds.end(), [](const CustomTool& a, const CustomTool& b) {
    return proton_newer_first(a.name, b.name);
  });
  return builds.front().folder / "proton";
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view name) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> out;
  bool in_run = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      // Each run of digits becomes one number: "Proton 9.0-2" gives 9, 0, 2 and "GE-Proton10-4"
      // gives 10, 4.
      if (!in_run) out.push_back(0);
      in_run = true;
      std::uint64_t& n = out.back();
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Saturates instead of wrapping: once another digit would overflow, the run stays at the
      // maximum.
      n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    } else {
      in_run = false;
    }
  }
  return out;
}

bool proton_newer_first(std::string_view a, std::string_view b) {
  const auto ka = version_numbers(a);
  const auto kb = version_numbers(b);
  const std::size_t common = std::min(ka.size(), kb.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The first differing number decides, so 9,0 comes before 8,0,5.
    if (ka[i] != kb[i]) return ka[i] > kb[i];
  }
  // When the shared part is equal, the longer list counts as newer, so 9,0,1 comes before 9,0.
  return ka.size() > kb.size();
}

std::optional<std::string> steam_build_folder(std::string_view mapped) {
  constexpr std::string_view kPrefix = "proton_";
  if (!mapped.starts_with(kPrefix) || mapped.size() == kPrefix.size()) return std::nullopt;
  const std::string_view rest = mapped.substr(kPrefix.size());
  if (rest == "experimental") return "Proton - Experimental";
  if (rest == "hotfix") return "Proton Hotfix";
  // Any suffix containing a non-digit, such as "proton_abc", has no Steam build folder.
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The first digit is the major version and the rest the minor: "proton_513" gives "Proton 5.13"
  // and "proton_9" gives "Proton 9.0".
  std::string minor(rest.substr(1));
  if (minor.empty()) minor = "0";
  return "Proton " + std::string(1, rest.front()) + "." + minor;
}

std::optional<fs::path> find_runtime(const fs::path& tool_dir, const std::vector<fs::path>& libraries) {
  auto manifest = read_vdf(tool_dir / "toolmanifest.vdf");
  if (!manifest) return std::nullopt;
  const VdfObject* section = vdf_find(*manifest, "manifest");
  if (section == nullptr) return std::nullopt;
  auto app_id = text_child(*section, "require_tool_appid");
  // Both names come from files anyone may edit; each must stay one path component.
  if (!app_id || !is_plain_name("appmanifest_" + *app_id + ".acf")) return std::nullopt;
  for (const fs::path& library : libraries) {
    // The first library whose app manifest names a plain installdir holding an entry-point file
    // wins.
    auto app = read_vdf(library / "steamapps" / ("appmanifest_" + *app_id + ".acf"));
    if (!app) continue;
    const VdfObject* state = vdf_find(*app, "AppState");
    if (state == nullptr) continue;
    auto installdir = text_child(*state, "installdir");
    if (!installdir || !is_plain_name(*installdir)) continue;
    fs::path entry = library / "steamapps" / "common" / *installdir / "_v2-entry-point";
    if (is_file(entry)) return entry;
  }
  return std::nullopt;
}

std::expected<ProtonRun, std::string> resolve_proton(const SteamEnv& env, const fs::path& game_dir,
                                                     std::uint32_t app_id,
                                                     const fs::path& system_tools) {
  const std::optional<fs::path> steamapps = steamapps_of(game_dir);
  if (!steamapps) return std::unexpected(std::string("the game is not in a Steam library"));

  ProtonRun run;
  run.app_id = app_id;
  run.game_dir = game_dir;
  run.compat_data = *steamapps / "compatdata" / std::to_string(app_id);
  // The prefix must already exist; resolve_proton fails rather than create it.
  if (!is_dir(run.compat_data / "pfx")) {
    return std::unexpected("no Proton prefix " + run.compat_data.string() +
                           " - start the game once from Steam");
  }
  const std::vector<fs::path> roots = steam_roots(env);
  if (roots.empty()) return std::unexpected(std::string("Steam not found"));
  // Only the first Steam root is recorded here; every root is still searched for mappings and
  // tools.
  run.steam_root = roots.front();

  const std::optional<std::string> mapped = mapped_tool(roots, app_id);
  run.libraries = steam_libraries(env);

  std::vector<fs::path> tool_folders;
  for (const fs::path& root : roots) tool_folders.push_back(root / "compatibilitytools.d");
  // The system folder comes after every Steam root, so in list order Steam's tools are ahead and
  // win name matches.
  tool_folders.push_back(system_tools);

  auto script = choose_script(mapped, custom_tools(tool_folders), run.libraries);
  if (!script) {
    return std::unexpected("no Proton found (Steam maps the game to " + describe_mapping(mapped) + ")");
  }
  run.proton = std::move(*script);
  // A missing runtime leaves run.runtime empty without failing.
  run.runtime = find_runtime(run.proton.parent_path(), run.libraries);
  return run;
}

}  // namespace obryn
