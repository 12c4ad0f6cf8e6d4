/*
 * Builds the Proton launch command from a ProtonRun: program, arguments, working directory and the
 * child's whole environment. That environment is a copy of the launcher's; the image's variables
 * are removed when the launcher runs from an image, and then Steam's compatibility variables are
 * set, one entry each.
 */
#include "core/proton/proton_command.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/util/file_helpers.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {

// The text before the first '='; an entry without '=' is its own whole name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool has_variable(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.find('=') != std::string::npos && name_of(e) == name; });
}

void remove_variable(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) { return name_of(e) == name; });
}

// Removing first leaves a single entry for the name, replacing any value the launcher carried.
void set_variable(std::vector<std::string>& env, std::string_view name, const std::string& value) {
  remove_variable(env, name);
  env.push_back(std::string(name) + "=" + value);
}

}  // namespace

ProtonCommand proton_command(const ProtonRun& run, const fs::path& executable, const fs::path& cwd,
                             const std::vector<std::string>& launcher_env) {
  ProtonCommand cmd;
  // With a runtime, its entry point wraps the script as "--verb=waitforexitandrun -- <proton>
  // waitforexitandrun <exe>"; without one, the script runs the executable itself with "run".
  if (run.runtime) {
    cmd.program = *run.runtime;
    cmd.args = {"--verb=waitforexitandrun", "--", run.proton.string(), "waitforexitandrun",
                executable.string()};
  } else {
    cmd.program = run.proton;
    cmd.args = {"run", executable.string()};
  }
  cmd.cwd = cwd;

  cmd.env = launcher_env;
  if (has_variable(launcher_env, "APPIMAGE") || has_variable(launcher_env, "APPDIR")) {
    for (const char* name : kAppImageVariables) remove_variable(cmd.env, name);
  }
  // Libraries are joined with ':' in order, so "/a" and "/b" give "/a:/b"; no libraries give an
  // empty value.
  std::string libraries;
  for (std::size_t i = 0; i < run.libraries.size(); ++i) {
    const fs::path& library = run.libraries[i];
    if (i > 0) libraries += ':';
    libraries += utf8_lossy(library.native());
  }
  const std::string app_id = std::to_string(run.app_id);
  const std::pair<std::string_view, std::string> set[] = {
      {"STEAM_COMPAT_DATA_PATH", run.compat_data.string()},
      {"STEAM_COMPAT_CLIENT_INSTALL_PATH", run.steam_root.string()},
      {"STEAM_COMPAT_INSTALL_PATH", run.game_dir.string()},
      {"STEAM_COMPAT_TOOL_PATHS", run.proton.parent_path().string()},
      {"STEAM_COMPAT_LIBRARY_PATHS", libraries},
      {"STEAM_COMPAT_APP_ID", app_id},
      {"SteamAppId", app_id},
      {"SteamGameId", app_id},
  };
  // These are set after the image cleanup, so they always carry the run's values.
  for (const auto& [name, value] : set) set_variable(cmd.env, name, value);
  return cmd;
}

}  // namespace obryn
