/*
 * Checks proton_command, which turns a ProtonRun, the game's executable, a working folder and the
 * inherited environment into the program, arguments, folder and environment to start. sample_run
 * supplies fixed paths for each test, and as_map turns the resulting KEY=VALUE list into a map for
 * comparison.
 */
#include "core/proton/proton_command.hpp"

#include <gtest/gtest.h>

#include <map>

namespace obryn {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> as_map(const std::vector<std::string>& env) {
  std::map<std::string, std::string> out;
  // The split is at the first '='. An entry without one becomes both key and value, because npos +
  // 1 wraps to 0.
  for (const auto& e : env) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return out;
}

ProtonRun sample_run() {
  ProtonRun run;
  run.proton = "/s/common/Proton 9.0/proton";
  run.compat_data = "/s/steamapps/compatdata/56400";
  run.steam_root = "/home/u/.local/share/Steam";
  run.game_dir = "/g";
  run.libraries = {"/a", "/b"};
  run.app_id = 56400;
  return run;
}

TEST(ProtonCommand, ArgumentsWithAndWithoutRuntime) {
  ProtonRun run = sample_run();
  // Without a runtime, the proton script is run directly with the verb "run".
  auto plain = proton_command(run, "/g/X.exe", "/g", {});
  EXPECT_EQ(plain.program, run.proton);
  EXPECT_EQ(plain.args, (std::vector<std::string>{"run", "/g/X.exe"}));
  EXPECT_EQ(plain.cwd, fs::path("/g"));

  run.runtime = "/l/rt/_v2-entry-point";
  // With a runtime, its entry point is started instead, and it runs proton with waitforexitandrun
  // after a "--".
  auto wrapped = proton_command(run, "/g/X.exe", "/g", {});
  EXPECT_EQ(wrapped.program, fs::path("/l/rt/_v2-entry-point"));
  EXPECT_EQ(wrapped.args, (std::vector<std::string>{"--verb=waitforexitandrun", "--", run.proton.string(),
                                                    "waitforexitandrun", "/g/X.exe"}));
}

TEST(ProtonCommand, SteamVariablesAreSetOverInheritedOnes) {
  const auto env = as_map(proton_command(sample_run(), "/g/X.exe", "/g",
                                         {"HOME=/home/u", "SteamAppId=1", "LD_PRELOAD=/x.so"})
                              .env);
  // Inherited variables pass through unchanged, except that SteamAppId is overwritten with the app
  // id. The tool path is the folder of the proton script, and the library paths are joined with
  // colons.
  const std::map<std::string, std::string> expected = {
      {"HOME", "/home/u"},
      {"LD_PRELOAD", "/x.so"},
      {"STEAM_COMPAT_DATA_PATH", "/s/steamapps/compatdata/56400"},
      {"STEAM_COMPAT_CLIENT_INSTALL_PATH", "/home/u/.local/share/Steam"},
      {"STEAM_COMPAT_INSTALL_PATH", "/g"},
      {"STEAM_COMPAT_TOOL_PATHS", "/s/common/Proton 9.0"},
      {"STEAM_COMPAT_LIBRARY_PATHS", "/a:/b"},
      {"STEAM_COMPAT_APP_ID", "56400"},
      {"SteamAppId", "56400"},
      {"SteamGameId", "56400"},
  };
  EXPECT_EQ(env, expected);
}

TEST(ProtonCommand, ImageVariablesAreDroppedOnlyWhenRunningFromAnImage) {
  const std::vector<std::string> base = {"LD_LIBRARY_PATH=/img/lib", "GST_PLUGIN_SCANNER=/img/s",
                                         "OWD=/x", "ARGV0=a", "PATH=/usr/bin"};
  // An APPIMAGE or APPDIR entry, even with an empty value, marks a run from an image. The image's
  // loader variables and the markers themselves are then removed, while PATH and the Steam
  // variables stay.
  for (const std::string marker : {"APPIMAGE=/x.AppImage", "APPDIR=", "APPIMAGE="}) {
    auto with = base;
    with.push_back(marker);
    const auto env = as_map(proton_command(sample_run(), "/g/X.exe", "/g", with).env);
    EXPECT_EQ(env.count("LD_LIBRARY_PATH") + env.count("GST_PLUGIN_SCANNER") + env.count("OWD") +
                  env.count("ARGV0") + env.count("APPIMAGE") + env.count("APPDIR"),
              0u)
        << marker;
    EXPECT_EQ(env.at("PATH"), "/usr/bin");
    EXPECT_EQ(env.at("SteamGameId"), "56400");
  }
  // Without a marker, LD_LIBRARY_PATH is passed on unchanged.
  const auto plain = as_map(proton_command(sample_run(), "/g/X.exe", "/g", base).env);
  EXPECT_EQ(plain.at("LD_LIBRARY_PATH"), "/img/lib");
}

}  // namespace
}  // namespace obryn
