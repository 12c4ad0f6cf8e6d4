#include "core/update/removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;
using Strings = std::vector<std::string>;

const std::string kSha(64, 'a');

void record(const InstallTarget& target, const Strings& paths) {
  State s{"1", "main", {}};
  for (const auto& p : paths) s.files.push_back({p, 1, 1, kSha});
  // Written as text so that records no reader would keep still reach the file.
  test::write_file(state_path(target), state_json(s));
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Removal, TopLevelFilesGoByNameAndPatchLoaderByContent) {
  GameFolder g;
  g.file("DOW2.exe");
  for (const char* name : {"Obryn.exe", "OBRYN_loader.lua", "obryn.launchconfig.bak", "obryn.module",
                           "Obryn.Cullsphere", "obrynicon.ico", "WINMM.DLL"})
    g.file(name, std::string("quellkit loader"));
  for (const char* name : {"Obryn.dll", "readme_obryn.txt", "Elite.launchconfig", "obry.lua", "winmm.dll"})
    g.file(name, "plain");
  g.folder("obryn.lua");
  g.file("obryn.lua/inside.txt");
  g.file("bin/Obryn.exe");  // not in the top level

  RemovalResult r = remove_mod(g.path(), {});
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(sorted(r.removed), sorted({"Obryn.exe", "OBRYN_loader.lua", "obryn.launchconfig.bak",
                                       "obryn.module", "Obryn.Cullsphere", "obrynicon.ico", "WINMM.DLL"}));
  for (const char* kept : {"DOW2.exe", "Obryn.dll", "readme_obryn.txt", "Elite.launchconfig", "obry.lua",
                           "winmm.dll", "obryn.lua/inside.txt", "bin/Obryn.exe"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_FALSE(g.has("Obryn.exe"));
}

TEST(Removal, InstalledFilesBackupsAndFoldersInOrder) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga", "mod's copy");
  g.file("Obryn/data/main.sga");
  g.file("Obryn.module");
  g.file("Obryn_DLLs/Hud.dll");
  g.file("Obryn_DLLs/notes.txt");  // not recorded: the folder goes as a whole
  g.file("quellkit/old.dll");
  g.file("Obryn_Test/x");
  g.file(".obryn_cache/blobs/ab");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(game_target(g.path()), {"Obryn/data/main.sga", "Obryn.module", "gone.txt"});
  record(*component_target(g.path(), "hud"), {"Obryn_DLLs/Hud.dll", "GameAssets/ui.sga"});

  RemovalResult r = remove_mod(g.path(), {"hud", "never-installed"});
  EXPECT_EQ(r.files, 4u);
  EXPECT_EQ(r.removed, (Strings{"Obryn", "Obryn_Test", "Obryn_DLLs", "quellkit", ".obryn_launcher"}));
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "game's own");
  for (const char* gone : {"Obryn", "Obryn_DLLs", "quellkit", "Obryn_Test", ".obryn_launcher", "Obryn.module"})
    EXPECT_FALSE(g.has(gone)) << gone;
  EXPECT_TRUE(g.has("DOW2.exe"));
  EXPECT_TRUE(g.has(".obryn_cache/blobs/ab"));
}

// An add-on the catalogue dropped is still installed over the player's file: removing the mod
// gives that file back before its backup goes with the state folder.
TEST(Removal, AnAddonTheCatalogueDroppedGivesItsCopiesBack) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga", "the add-on's");
  g.file(".obryn_launcher/backup/retired/GameAssets/ui.sga", "the player's");
  record(*component_target(g.path(), "retired"), {"GameAssets/ui.sga"});

  RemovalResult r = remove_mod(g.path(), {"hud"});
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "the player's");
  EXPECT_FALSE(g.has(".obryn_launcher"));
}

// An add-on whose copies cannot be put back (here a folder stands where the player's file goes)
// keeps its backup, and with it the folder that holds the install states and backups.
TEST(Removal, AnAddonThatCannotBeTakenOutKeepsTheStateFolder) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga/inside", "a folder where the file was");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(*component_target(g.path(), "hud"), {"GameAssets/ui.sga"});

  RemovalResult r = remove_mod(g.path(), {"hud"});
  EXPECT_EQ(r.removed, Strings{});
  EXPECT_EQ(g.read(".obryn_launcher/backup/hud/GameAssets/ui.sga"), "game's own");
  EXPECT_TRUE(g.has(".obryn_launcher/component-hud.json"));
}

TEST(Removal, LinksAreRemovedNeverFollowed) {
  GameFolder g;
  g.file("DOW2.exe");
  test::write_file(g.outside() / "mod/canary", "keep");
  test::write_file(g.outside() / "dlls/canary.dll", "keep");
  test::write_file(g.outside() / "file.dll", "keep");
  test::write_file(g.outside() / "named", "keep");
  g.link("Obryn", g.outside() / "mod");                   // a linked folder
  g.file("Obryn_DLLs/real.dll");
  g.link("Obryn_DLLs/sub", g.outside() / "dlls");         // a linked folder below a real one
  g.link("Obryn_DLLs/Link.dll", g.outside() / "file.dll");
  g.link("quellkit", g.outside() / "file.dll");           // a link to a file is no folder
  g.link("Obryn_bin", g.outside() / "missing");           // nor is a broken one
  g.file("Obryn_bin_Test/x");
  g.link("Obryn_bin_Test/deep", g.outside());
  record(game_target(g.path()), {"../outside/named", "Obryn_DLLs/sub/canary.dll", "Obryn/canary"});

  RemovalResult r = remove_mod(g.path(), {});
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.removed, (Strings{"Obryn", "Obryn_bin_Test", "Obryn_DLLs", ".obryn_launcher"}));
  EXPECT_FALSE(g.has("Obryn"));
  EXPECT_FALSE(g.has("Obryn_DLLs"));
  EXPECT_TRUE(g.has("quellkit"));
  EXPECT_TRUE(g.has("Obryn_bin"));
  for (const char* canary : {"mod/canary", "dlls/canary.dll", "file.dll", "named"})
    EXPECT_EQ(test::read_file(g.outside() / canary), "keep") << canary;
}

TEST(Removal, TreeRemovalRemovesALinkItself) {
  GameFolder g;
  test::write_file(g.outside() / "t/canary", "keep");
  g.link("tree", g.outside() / "t");
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(remove_tree_at(dir->fd(), "tree"));
  EXPECT_FALSE(remove_tree_at(dir->fd(), "tree"));
  EXPECT_EQ(test::read_file(g.outside() / "t/canary"), "keep");
}

}  // namespace
}  // namespace obryn
