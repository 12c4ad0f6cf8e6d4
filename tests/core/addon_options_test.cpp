#include "core/update/addon_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/update/state.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IniEdit, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // after setting Key=v in the section
    std::string section = "Sec";
  };
  const std::vector<Case> cases = {
      {"an empty text takes \r\n endings", "", "[Sec]\r\nKey=v\r\n"},
      {"no matching section: blank line, header and key appended in \n endings",
       "a=1\n[Other]\nKey=2\n", "a=1\n[Other]\nKey=2\n\n[Sec]\nKey=v\n"},
      {"key added just before the next header, after the section's closing lines",
       "[Sec]\nx=1\n; note\n\n[Next]\ny=2\n", "[Sec]\nx=1\n; note\n\nKey=v\n[Next]\ny=2\n"},
      {"matching section last: key becomes the last line", "[Other]\na=1\n[Sec]\nx=1\n",
       "[Other]\na=1\n[Sec]\nx=1\nKey=v\n"},
      {"loose header and key line match, replaced in the catalogue's spelling",
       "[ sEC  ]\n   kEY  =  old ; note\nz=1\n", "[ sEC  ]\nKey=v\nz=1\n"},
      {"a commented key and a line without = are not key lines",
       "[Sec]\n;Key=1\nKey\n", "[Sec]\n;Key=1\nKey\nKey=v\n"},
      {"the key twice: only the first is replaced", "[Sec]\nkey=1\nKEY=2\n", "[Sec]\nKey=v\nKEY=2\n"},
      {"the section twice: only its first occurrence gets the key",
       "[Sec]\na=1\n[Sec]\nKey=old\n", "[Sec]\na=1\nKey=v\n[Sec]\nKey=old\n"},
      {"the key in another section is left alone", "[Other]\nKey=1\n[Sec]\n",
       "[Other]\nKey=1\n[Sec]\nKey=v\n"},
      {"one \r\n anywhere: every line ends in \r\n", "[Sec]\r\na=1\nb=2",
       "[Sec]\r\na=1\r\nb=2\r\nKey=v\r\n"},
      {"a missing final line ending is added", "[Sec]\nKey=1", "[Sec]\nKey=v\n"},
      {"a lone \r ending the last line is its line break, not kept before the written one",
       "a=1\nb=2\r", "a=1\nb=2\n\n[Sec]\nKey=v\n"},
      {"the same after \r\n endings", "[Sec]\r\nb=2\r", "[Sec]\r\nb=2\r\nKey=v\r\n"},
      {"other lines kept byte for byte, bytes that are not UTF-8 included",
       "\t; h\xff\n[Sec]\n  \xfe=\x80 \nKey=1\n", "\t; h\xff\n[Sec]\n  \xfe=\x80 \nKey=v\n"},
      {"names differing outside A to Z do not match", "[S\xc3\xa9" "c]\nKey=1\n",
       "[S\xc3\xa9" "c]\nKey=1\n\n[S\xc3\x89" "c]\nKey=v\n", "S\xc3\x89" "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini_edit(c.text, c.section, "Key", "v"), c.expected) << c.what;
}

struct ApplyOptions : ::testing::Test {
  test::GameFolder game;
  std::map<std::string, bool> switches;
  std::map<std::string, std::string> values;

  void install(const std::string& id, const std::string& version = "1.0") {
    auto target = component_target(game.path(), id);
    ASSERT_TRUE(target);
    ASSERT_TRUE(write_state(*target, State{version, "main", {}}));
  }
  static ComponentOption option(std::string id, std::string ini, std::string key) {
    ComponentOption o;
    o.id = std::move(id);
    o.ini = std::move(ini);
    o.section = "Main";
    o.key = std::move(key);
    return o;
  }
  void apply(const std::vector<Component>& components) {
    apply_component_options(game.path(), components, switches, values);
  }
};

TEST_F(ApplyOptions, WritesEachOptionInListOrderIntoItsFile) {
  install("hud");
  Component hud;
  hud.id = "hud";
  hud.options = {option("ignored", "Obryn_DLLs/hud.ini", "Ignored")};
  auto big = option("big", "Obryn_DLLs/hud/hud.ini", "Big");
  big.default_ = true;  // no user entry: the default decides
  auto small = option("small", "Obryn_DLLs/hud/hud.ini", "Small");
  small.on = "yes";
  small.off = "no";
  auto size = option("size", "Obryn_DLLs/hud/hud.ini", "Size");
  size.choices = {{"low", {}}, {"high", {}}};
  size.default_value = "high";
  hud.settings = {big, small, size};
  switches["hud.small"] = false;
  values["hud.size"] = "low";

  apply({hud});
  // Missing file and folder created; the shared file carries all three edits.
  EXPECT_EQ(game.read("Obryn_DLLs/hud/hud.ini"), "[Main]\r\nBig=1\r\nSmall=no\r\nSize=low\r\n");
  EXPECT_FALSE(game.has("Obryn_DLLs/hud.ini"));

  values["hud.size"] = "medium";  // not a choice: default_value wins
  switches["hud.big"] = false;
  apply({hud});
  EXPECT_EQ(game.read("Obryn_DLLs/hud/hud.ini"), "[Main]\r\nBig=0\r\nSmall=no\r\nSize=high\r\n");
}

TEST_F(ApplyOptions, AddOnsThatAreNotInstalledAreLeftAlone) {
  install("empty", "");
  game.file("cfg/empty.ini", "[Main]\nKey=old\n");
  game.file("cfg/absent.ini", "[Main]\nKey=old\n");
  Component empty;
  empty.id = "empty";
  empty.options = {option("k", "cfg/empty.ini", "Key")};
  Component absent;
  absent.id = "absent";
  absent.options = {option("k", "cfg/absent.ini", "Key")};
  apply({empty, absent});
  EXPECT_EQ(game.read("cfg/empty.ini"), "[Main]\nKey=old\n");
  EXPECT_EQ(game.read("cfg/absent.ini"), "[Main]\nKey=old\n");
}

TEST_F(ApplyOptions, PathsThatCouldLeaveTheGameFolderWriteNothing) {
  install("hud");
  game.folder("sub");
  Component hud;
  hud.id = "hud";
  for (std::string ini : {"", "../escape.ini", "sub/a..ini", "sub/../x.ini", "/tmp/abs.ini",
                          "sub\\win.ini", "sub//x.ini", "./x.ini"})
    hud.options.push_back(option("o", ini, "Key"));
  auto before = entries_below(game.path().parent_path());
  apply({hud});
  EXPECT_EQ(entries_below(game.path().parent_path()), before);
}

TEST_F(ApplyOptions, LinksInsideTheGameFolderAreNotFollowed) {
  install("hud");
  auto outside_ini = game.outside() / "target.ini";
  test::write_file(outside_ini, "[Main]\nKey=outside\n");
  game.link("linked.ini", outside_ini);
  game.link("linkdir", game.outside());
  Component hud;
  hud.id = "hud";
  hud.options = {option("a", "linked.ini", "Key"), option("b", "linkdir/new.ini", "Key")};
  apply({hud});
  EXPECT_EQ(test::read_file(outside_ini), "[Main]\nKey=outside\n");
  EXPECT_TRUE(fs::is_symlink(game.path() / "linked.ini"));
  EXPECT_FALSE(fs::exists(game.outside() / "new.ini"));
}

TEST_F(ApplyOptions, AnUnchangedFileIsStillRewritten) {
  install("hud");
  auto path = game.file("hud.ini", "[Main]\r\nKey=0\r\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path, old_time);
  Component hud;
  hud.id = "hud";
  hud.options = {option("k", "hud.ini", "Key")};
  apply({hud});
  EXPECT_EQ(game.read("hud.ini"), "[Main]\r\nKey=0\r\n");
  EXPECT_GT(fs::last_write_time(path), old_time);
}

TEST(LobbyTally, Normalise) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "[LobbyTally]\r\nShowRatingInName=1\r\n"},
      {"[Guard]\nA=1\n[Main]\nB=2 !filter\nC=3\n",
       "[LobbyTally]\r\nShowRatingInName=1\r\n[Main]\r\nC=3\r\n"},
      // Dropped sections in any case run to the next header; blank lines inside them go too.
      {"[lobbytally]\r\nX=1\r\n [UI] \r\n\r\nY=2\r\n[CHAT]\r\nZ=1\r\n[Keep]\r\nW=!FILTER\r\n",
       "[lobbytally]\r\nX=1\r\n[Keep]\r\nW=!FILTER\r\n"},
      // A header holding !filter is dropped itself but ends a dropped section.
      {"[Guard]\nA=1\n[x !filter]\nB=1\n[LobbyTally]", "B=1\r\n[LobbyTally]\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_lobbytally(c.text), c.expected) << c.text;
}

TEST(LobbyTally, RewriteCreatesChangesOrLeavesTheFile) {
  test::GameFolder game;
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.ini"), "[LobbyTally]\r\nShowRatingInName=1\r\n");

  auto path = game.file("Obryn_DLLs/LobbyTally.ini", "[Guard]\nA=1\n[Main]\nB=2 !filter\nC=3\n");
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.ini"),
            "[LobbyTally]\r\nShowRatingInName=1\r\n[Main]\r\nC=3\r\n");

  game.file("Obryn_DLLs/LobbyTally.ini", "[LOBBYtally]\r\nShowRatingInName=0\r\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path, old_time);
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(fs::last_write_time(path), old_time);
}

TEST(LobbyTally, AFileThatCannotBeReadIsNeitherFollowedNorReplaced) {
  test::GameFolder game;
  auto outside = game.outside() / "LobbyTally.ini";
  test::write_file(outside, "[Guard]\nsecret=1\n");
  game.link("Obryn_DLLs/LobbyTally.ini", outside);
  EXPECT_FALSE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(test::read_file(outside), "[Guard]\nsecret=1\n");
  EXPECT_TRUE(fs::is_symlink(game.path() / "Obryn_DLLs/LobbyTally.ini"));
}

}  // namespace
}  // namespace obryn
