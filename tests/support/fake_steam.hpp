#pragma once
// A fake home folder with Steam installations, libraries and games, inside a TempDir.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/game/steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

class FakeHome {
 public:
  FakeHome();

  // The TempDir itself; the home folder is its "home" child, so libraries can live beside it.
  const std::filesystem::path& base() const { return dir_.path(); }
  const std::filesystem::path& home() const { return home_; }
  SteamEnv env() const;

  // A Steam root (a folder with "steamapps") at home/`rel`, e.g. ".local/share/Steam".
  std::filesystem::path add_root(const std::string& rel);
  // A symbolic link at home/`rel` pointing to `target`.
  void link(const std::string& rel, const std::filesystem::path& target);
  // A library folder (with "steamapps") at base/`rel`.
  std::filesystem::path add_library(const std::string& rel);
  // Writes `root`/steamapps/libraryfolders.vdf in Steam's layout naming `paths` as given.
  static void write_library_folders(const std::filesystem::path& root,
                                    const std::vector<std::string>& paths);
  // library/steamapps/common/`folder` holding the file `marker`.
  static std::filesystem::path add_game(const std::filesystem::path& library,
                                        const std::string& folder, const std::string& marker);

  // root/config/loginusers.vdf naming one account, the most recent, as Steam writes it.
  static void write_login_users(const std::filesystem::path& root, const std::string& steam_id,
                                const std::string& name);
  // root/config/config.vdf with a CompatToolMapping of app id (or "0") -> tool name.
  static void write_compat_mapping(const std::filesystem::path& root,
                                   const std::vector<std::pair<std::string, std::string>>& mapping);
  // library/steamapps/common/`folder` holding an executable "proton" with `script` (a shell
  // script body; a do-nothing one when empty). Answers the script's path.
  static std::filesystem::path add_proton(const std::filesystem::path& library,
                                          const std::string& folder, const std::string& script = "");
  // `tools_dir`/`folder` with a "proton" script and, when `declared` is not empty, a
  // compatibilitytool.vdf declaring those tool names. Answers the script's path.
  static std::filesystem::path add_custom_tool(const std::filesystem::path& tools_dir,
                                               const std::string& folder,
                                               const std::vector<std::string>& declared = {},
                                               const std::string& script = "");
  // library/steamapps/compatdata/`app_id`/pfx; answers the compat data folder.
  static std::filesystem::path add_prefix(const std::filesystem::path& library, unsigned app_id);
  // A runtime tool installed in `library` as app `runtime_id` in common/`installdir`, and the
  // tool folder's toolmanifest.vdf requiring it. Answers the entry point's path.
  static std::filesystem::path add_runtime(const std::filesystem::path& tool_dir,
                                           const std::filesystem::path& library,
                                           const std::string& runtime_id,
                                           const std::string& installdir);

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

}  // namespace obryn::test
