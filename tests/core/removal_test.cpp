#include "core/update/removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"
#include "tests/support/faulty_disk.hpp"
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
  for (const auto& p : paths) s.files.push_back({p, 1, 1, test::recorded_digest(local_path(target.game_folder, p), kSha)});
  // Written as text so that records no reader would keep still reach the file.
  test::write_file(state_path(target), state_json(s));
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every entry below `root`, folders too, relative and sorted.
Strings entries_below(const fs::path& root) {
  Strings out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  return sorted(out);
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

  auto r = remove_mod(g.path(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(sorted(r->removed), sorted({"Obryn.exe", "OBRYN_loader.lua", "obryn.launchconfig.bak",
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
  g.file(".obryn_cache/" + kSha);
  g.file(".obryn_cache/manifests/1.manifest");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(game_target(g.path()), {"Obryn/data/main.sga", "Obryn.module", "gone.txt"});
  record(*component_target(g.path(), "hud"), {"Obryn_DLLs/Hud.dll", "GameAssets/ui.sga"});

  auto r = remove_mod(g.path(), {"hud", "never-installed"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 4u);
  EXPECT_EQ(r->removed, (Strings{"Obryn", "Obryn_Test", "Obryn_DLLs", "quellkit", ".obryn_cache", ".obryn_launcher"}));
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "game's own");
  for (const char* gone :
       {"Obryn", "Obryn_DLLs", "quellkit", "Obryn_Test", ".obryn_cache", ".obryn_launcher", "Obryn.module"})
    EXPECT_FALSE(g.has(gone)) << gone;
  EXPECT_TRUE(g.has("DOW2.exe"));
}

// What a clean-up or the launch guard moved aside is the player's: the cache folder keeps it and
// goes only when nothing else is left in it.
TEST(Removal, TheCacheKeepsThePlayersMovedAsideFiles) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file(".obryn_cache/" + kSha);
  g.file(".obryn_cache/manifests/1.manifest");
  g.file(".obryn_cache/junk-1700000000/winmm.dll", "theirs");
  g.file(".obryn_cache/old-addons-1700000001/Obryn_DLLs/Tuning.dll", "theirs");

  auto r = remove_mod(g.path(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, Strings{});
  EXPECT_EQ(entries_below(g / ".obryn_cache"),
            (Strings{"junk-1700000000", "junk-1700000000/winmm.dll", "old-addons-1700000001",
                     "old-addons-1700000001/Obryn_DLLs", "old-addons-1700000001/Obryn_DLLs/Tuning.dll"}));
}

// An add-on the catalogue dropped is still installed over the player's file: removing the mod
// gives that file back before its backup goes with the state folder.
TEST(Removal, AnAddonTheCatalogueDroppedGivesItsCopiesBack) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga", "the add-on's");
  g.file(".obryn_launcher/backup/retired/GameAssets/ui.sga", "the player's");
  record(*component_target(g.path(), "retired"), {"GameAssets/ui.sga"});

  auto r = remove_mod(g.path(), {"hud"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 1u);
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "the player's");
  EXPECT_FALSE(g.has(".obryn_launcher"));
}

// An add-on whose copies cannot be put back (here a folder stands where the player's file goes)
// fails the removal, named with why, and nothing past the take-outs goes; with the cause gone
// the next removal completes and gives the player's file back.
TEST(Removal, AnAddonThatCannotBeTakenOutStopsTheRemoval) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn.module");
  g.file("Obryn/data/main.sga");
  g.file(".obryn_cache/" + kSha);
  g.file("GameAssets/ui.sga/inside", "a folder where the file was");
  g.file("Obryn_DLLs/Other.dll");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(game_target(g.path()), {"Obryn/data/main.sga"});
  record(*component_target(g.path(), "hud"), {"GameAssets/ui.sga"});
  record(*component_target(g.path(), "other"), {"Obryn_DLLs/Other.dll"});

  auto r = remove_mod(g.path(), {"hud", "other"});
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].id, "hud");
  EXPECT_NE(r.error()[0].error.text.find("GameAssets/ui.sga"), std::string::npos) << r.error()[0].error.text;
  for (const char* kept : {"Obryn.module", "Obryn/data/main.sga", ".obryn_cache", ".obryn_launcher/state.json",
                           ".obryn_launcher/component-hud.json"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_EQ(g.read(".obryn_launcher/backup/hud/GameAssets/ui.sga"), "game's own");
  // The add-on that could go went.
  EXPECT_FALSE(g.has("Obryn_DLLs/Other.dll"));
  EXPECT_FALSE(g.has(".obryn_launcher/component-other.json"));

  fs::remove_all(g / "GameAssets/ui.sga");
  r = remove_mod(g.path(), {"hud", "other"});
  ASSERT_TRUE(r);
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "game's own");
  for (const char* gone : {"Obryn.module", "Obryn", ".obryn_cache", ".obryn_launcher"}) EXPECT_FALSE(g.has(gone)) << gone;
}

// A folder of the mod whose listing fails may hold anything: it stays, and the removal fails
// naming it rather than telling it removed; with the cause gone the next removal completes.
TEST(Removal, AFolderThatCannotBeListedFailsTheRemovalNamingIt) {
  struct Row {
    std::string folder;  // the one whose listing fails, "" for the game folder
    std::string stays;   // a file inside it
  };
  for (const Row& row : std::vector<Row>{{"Obryn_DLLs/sub", "Obryn_DLLs/sub/a.dll"},
                                         {".obryn_cache", ".obryn_cache/" + kSha},
                                         {"", "Obryn.module"}}) {
    SCOPED_TRACE(row.folder);
    GameFolder g;
    g.file("DOW2.exe");
    g.file("Obryn.module");
    g.file("Obryn_DLLs/sub/a.dll");
    g.file(".obryn_cache/" + kSha);
    const std::string refused = fs::weakly_canonical(g / row.folder).string();
    test::FaultyDisk disk;
    disk.list_error = [&](const std::string& folder) {
      return fs::weakly_canonical(folder).string() == refused ? std::make_error_code(std::errc::permission_denied)
                                                               : std::error_code{};
    };

    auto r = remove_mod(g.path(), {}, disk);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().size(), 1u);
    const std::string named = row.folder.empty() ? g.path().string() : row.folder;
    EXPECT_EQ(r.error()[0].error.text, named + ": cannot be read: Permission denied");
    EXPECT_TRUE(g.has(row.stays));

    disk.list_error = nullptr;
    ASSERT_TRUE(remove_mod(g.path(), {}, disk));
    for (const char* gone : {"Obryn.module", "Obryn_DLLs", ".obryn_cache"}) EXPECT_FALSE(g.has(gone)) << gone;
    EXPECT_TRUE(g.has("DOW2.exe"));
  }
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

  auto r = remove_mod(g.path(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(r->removed, (Strings{"Obryn", "Obryn_bin_Test", "Obryn_DLLs", ".obryn_launcher"}));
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
  EXPECT_FALSE(delete_tree_at(dir->fd(), "tree"));
  EXPECT_FALSE(g.has("tree"));
  EXPECT_EQ(test::read_file(g.outside() / "t/canary"), "keep");
}

}  // namespace
}  // namespace obryn
