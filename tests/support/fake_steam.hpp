#pragma once
// A fake home folder with Steam installations, libraries and games, inside a TempDir.
#include <filesystem>
#include <string>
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

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

}  // namespace obryn::test
