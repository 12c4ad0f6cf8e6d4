/*
 * Covers how resolve_proton chooses a Proton build for the game inside a fake Steam home.
 * version_numbers and proton_newer_first give the newest-first order of build names, and
 * steam_build_folder maps the names used in compat mappings onto Steam's folder names.
 * ProtonFixture creates one Steam root with the game and its prefix before each test. Each test
 * then adds builds, custom tools, mappings or manifests and checks which script resolve_proton
 * returns, or its error text, and where find_runtime finds the runtime entry point.
 */
#include "core/proton/proton.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FakeHome;

TEST(ProtonOrder, VersionNumbersAreTheDigitRuns) {
  EXPECT_EQ(version_numbers("GE-Proton9-20"), (std::vector<std::uint64_t>{9, 20}));
  EXPECT_EQ(version_numbers("Proton 8.0"), (std::vector<std::uint64_t>{8, 0}));
  EXPECT_TRUE(version_numbers("Proton - Experimental").empty());
  // A digit run too long for 64 bits does not stop the later run from being read, so the last
  // number is still 1.
  EXPECT_EQ(version_numbers("a99999999999999999999999b1").back(), 1u);
}

TEST(ProtonOrder, NewestFirstIsAStableOrder) {
  std::vector<std::string> names = {"Proton - Experimental", "Proton 9.0", "GE-Proton9-20",
                                    "Proton 9.0.4", "Proton Hotfix", "GE-Proton10-4", "Proton 9.0 (Beta)"};
  // Compared number by number, 10-4 comes before 9-20, and 9.0.4 before 9.0, since the longer list
  // wins on an equal prefix. 9.0 and 9.0 (Beta) tie and keep their input order, and names without
  // digits go last in input order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return proton_newer_first(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"GE-Proton10-4", "GE-Proton9-20", "Proton 9.0.4",
                                             "Proton 9.0", "Proton 9.0 (Beta)",
                                             "Proton - Experimental", "Proton Hotfix"}));
}

TEST(ProtonOrder, MappedNamesToSteamFolders) {
  // A digit suffix is split into a major part and the rest, so 513 is 5.13 and 10 is 1.0. An empty
  // suffix, a suffix with letters and other names give nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"proton_experimental", "Proton - Experimental"},
      {"proton_hotfix", "Proton Hotfix"},
      {"proton_9", "Proton 9.0"},
      {"proton_63", "Proton 6.3"},
      {"proton_513", "Proton 5.13"},
      {"proton_10", "Proton 1.0"},
      {"proton_", std::nullopt},
      {"proton_9b", std::nullopt},
      {"GE-Proton9-20", std::nullopt},
  };
  for (const auto& [mapped, folder] : rows) EXPECT_EQ(steam_build_folder(mapped), folder) << mapped;
}

struct ProtonFixture : ::testing::Test {
  FakeHome home;
  fs::path root;
  fs::path game;
  fs::path no_system_tools;

  void SetUp() override {
    root = home.add_root(".local/share/Steam");
    game = FakeHome::add_game(root, "Dawn of War II - Retribution", "DOW2.exe");
    FakeHome::add_prefix(root, 56400);
    // The folder is only named here, not created, so only tools in the fake home are found.
    no_system_tools = home.base() / "no-system-tools";
  }
  std::expected<ProtonRun, std::string> resolve(const fs::path& g) {
    return resolve_proton(home.env(), g, 56400, no_system_tools);
  }
  fs::path tools() const { return root / "compatibilitytools.d"; }
};

TEST_F(ProtonFixture, FailureTexts) {
  FakeHome::add_proton(root, "Proton 9.0");
  // Outside "{library}/steamapps/common/" there is no library, and no prefix path to name.
  for (const char* outside : {"/games/x", "/home/u/g", "/tmp/a/b/c/Game", "/x/steamapps/other/g"})
    EXPECT_EQ(resolve(outside).error(), "the game is not in a Steam library") << outside;

  // With the pfx folder gone the prefix counts as missing, and the error names the compatdata
  // folder.
  fs::remove_all(root / "steamapps" / "compatdata" / "56400" / "pfx");
  EXPECT_EQ(resolve(game).error(), "no Proton prefix " + (root / "steamapps/compatdata/56400").string() +
                                       " - start the game once from Steam");

  // A library outside any Steam root, with a prefix, but no Steam at all.
  FakeHome bare;
  auto lib = bare.add_library("lib");
  auto bare_game = FakeHome::add_game(lib, "G", "DOW2.exe");
  FakeHome::add_prefix(lib, 56400);
  EXPECT_EQ(resolve_proton(bare.env(), bare_game, 56400, no_system_tools).error(), "Steam not found");
}

TEST_F(ProtonFixture, NothingInstalledNamesTheMapping) {
  // The mapping is printed as None, or as Some with the name quoted, its quote and backslash
  // escaped again.
  EXPECT_EQ(resolve(game).error(), "no Proton found (Steam maps the game to None)");
  FakeHome::write_compat_mapping(root, {{"56400", "proton_7"}});
  EXPECT_EQ(resolve(game).error(), "no Proton found (Steam maps the game to Some(\"proton_7\"))");
  // Written with VDF escapes: the name read back is we"ird\ .
  FakeHome::write_compat_mapping(root, {{"56400", "we\\\"ird\\\\"}});
  EXPECT_EQ(resolve(game).error(), "no Proton found (Steam maps the game to Some(\"we\\\"ird\\\\\"))");
}

// A mapping that names a custom tool exactly beats newer tools and Steam builds. With no runtime
// manifest, runtime stays empty.
TEST_F(ProtonFixture, MappingWinsOverNewerBuilds) {
  auto ge = FakeHome::add_custom_tool(tools(), "GE-Proton9-20");
  FakeHome::add_custom_tool(tools(), "GE-Proton10-4");
  FakeHome::add_proton(root, "Proton 10.0");
  FakeHome::write_compat_mapping(root, {{"56400", "GE-Proton9-20"}});
  auto run = resolve(game);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->proton, ge);
  EXPECT_EQ(run->steam_root, root);
  EXPECT_EQ(run->game_dir, game);
  EXPECT_EQ(run->compat_data, root / "steamapps/compatdata/56400");
  EXPECT_EQ(run->app_id, 56400u);
  EXPECT_EQ(run->runtime, std::nullopt);

  // The match is exact: another spelling falls to the newest custom tool.
  FakeHome::write_compat_mapping(root, {{"56400", "ge-proton9-20"}});
  EXPECT_EQ(resolve(game)->proton, tools() / "GE-Proton10-4" / "proton");
}

TEST_F(ProtonFixture, EmptyAppEntryFallsToTheDefaultEntry) {
  auto build = FakeHome::add_proton(root, "Proton 9.0");
  FakeHome::add_proton(root, "Proton 10.0");
  // The app's empty entry is passed over for the "0" entry, which picks Proton 9.0 over 10.0.
  FakeHome::write_compat_mapping(root, {{"56400", ""}, {"0", "proton_9"}});
  EXPECT_EQ(resolve(game)->proton, build);
}

TEST_F(ProtonFixture, DeclaredToolNamesSelectTheirFolder) {
  // A tool's manifest can declare extra names, and a mapping to one of them selects that tool's
  // folder.
  auto tool = FakeHome::add_custom_tool(tools(), "my-build", {"luxtorpeda", "boxtron"});
  FakeHome::add_custom_tool(tools(), "GE-Proton99-1");
  FakeHome::write_compat_mapping(root, {{"56400", "boxtron"}});
  EXPECT_EQ(resolve(game)->proton, tool);
  // A folder without a proton script is no tool, even with a manifest.
  test::write_file(tools() / "broken" / "compatibilitytool.vdf",
                   "\"compatibilitytools\" { \"compat_tools\" { \"broken\" {} } }");
  FakeHome::write_compat_mapping(root, {{"56400", "broken"}});
  // The broken folder has no script, so the mapping finds nothing and the newest custom tool is
  // used.
  EXPECT_EQ(resolve(game)->proton, tools() / "GE-Proton99-1" / "proton");
}

TEST_F(ProtonFixture, MappedSteamBuildFromTheFirstLibraryThatHasIt) {
  auto second = home.add_library("lib2");
  // The root library is searched before the listed one. The build is taken from the first library
  // that has the mapped folder, even though the root holds another build.
  FakeHome::write_library_folders(root, {second.string()});
  auto build = FakeHome::add_proton(second, "Proton - Experimental");
  FakeHome::add_proton(root, "Proton 9.0");
  FakeHome::write_compat_mapping(root, {{"56400", "proton_experimental"}});
  auto run = resolve(game);
  EXPECT_EQ(run->proton, build);
  EXPECT_EQ(run->libraries, (std::vector<fs::path>{root, second}));
}

TEST_F(ProtonFixture, MissingMappedBuildYieldsToTheNewestCustomTool) {
  FakeHome::add_custom_tool(tools(), "GE-Proton9-20");
  auto newest = FakeHome::add_custom_tool(tools(), "GE-Proton10-4");
  FakeHome::add_proton(root, "Proton 9.0");
  FakeHome::write_compat_mapping(root, {{"56400", "proton_8"}});
  // The mapped proton_8 is not installed, so the newest custom tool wins over the Steam build.
  EXPECT_EQ(resolve(game)->proton, newest);
}

TEST_F(ProtonFixture, NewestSteamBuildWithoutMappingOrTools) {
  FakeHome::add_proton(root, "Proton 8.0");
  auto beta = FakeHome::add_proton(root, "Proton 9.0 (Beta)");
  FakeHome::add_proton(root, "Proton - Experimental");
  FakeHome::add_proton(root, "proton-tkg99");
  fs::create_directories(root / "steamapps/common/Proton 12.0");  // no script: not a build
  // proton-tkg99 is not picked despite its 99, and the scriptless 12.0 folder is ignored, so 9.0
  // (Beta) is the newest.
  EXPECT_EQ(resolve(game)->proton, beta);
}

TEST_F(ProtonFixture, SecondRootMappingCountsWhileTheFirstRootStaysTheRoot) {
  auto flatpak = home.add_root(".var/app/com.valvesoftware.Steam/.local/share/Steam");
  FakeHome::write_compat_mapping(flatpak, {{"56400", "proton_9"}});
  auto build = FakeHome::add_proton(root, "Proton 9.0");
  FakeHome::add_proton(root, "Proton 10.0");
  auto run = resolve(game);
  // The second root's mapping applies, but steam_root stays the first root.
  EXPECT_EQ(run->proton, build);
  EXPECT_EQ(run->steam_root, root);
}

TEST_F(ProtonFixture, RuntimeEntryPointOfTheRequiredTool) {
  auto script = FakeHome::add_proton(root, "Proton 9.0");
  // The tool's manifest requires a tool app, and that app's install folder holds the entry point
  // found.
  auto entry = FakeHome::add_runtime(script.parent_path(), root, "1628350", "SteamLinuxRuntime_sniper");
  EXPECT_EQ(resolve(game)->runtime, entry);
}

TEST_F(ProtonFixture, RuntimeAbsentForOddManifests) {
  const fs::path tool = home.base() / "tool";
  const std::vector<fs::path> libs = {root};
  // The cases are a require_tool_appid given as a block, an app manifest with no installdir, an
  // installdir of "..", and an app id with path parts. Each should give no runtime.
  const std::vector<std::pair<std::string, std::string>> rows = {
      // toolmanifest, appmanifest
      {"\"manifest\" { \"require_tool_appid\" { \"x\" \"1\" } }", "\"AppState\" { \"installdir\" \"rt\" }"},
      {"\"manifest\" { \"require_tool_appid\" \"7\" }", "\"AppState\" { \"name\" \"rt\" }"},
      {"\"manifest\" { \"require_tool_appid\" \"7\" }", "\"AppState\" { \"installdir\" \"..\" }"},
      {"\"manifest\" { \"require_tool_appid\" \"../7\" }", "\"AppState\" { \"installdir\" \"rt\" }"},
  };
  // Entry-point files are planted where "rt" or ".." would lead, so a row can only pass by
  // refusing its manifest.
  test::write_file(root / "steamapps/common/rt/_v2-entry-point", "x");
  test::write_file(root / "steamapps/_v2-entry-point", "x");
  for (const auto& [tool_manifest, app_manifest] : rows) {
    test::write_file(tool / "toolmanifest.vdf", tool_manifest);
    test::write_file(root / "steamapps/appmanifest_7.acf", app_manifest);
    EXPECT_EQ(find_runtime(tool, libs), std::nullopt) << tool_manifest << " / " << app_manifest;
  }
  test::write_file(tool / "toolmanifest.vdf", "\"manifest\" { \"require_tool_appid\" \"7\" }");
  test::write_file(root / "steamapps/appmanifest_7.acf", "\"AppState\" { \"installdir\" \"rt\" }");
  // The well-formed pair finds the entry point under common/rt.
  EXPECT_EQ(find_runtime(tool, libs), root / "steamapps/common/rt/_v2-entry-point");
}

}  // namespace
}  // namespace obryn
