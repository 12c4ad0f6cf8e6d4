/*
 * Checks resolve_game_dir against a fake home with one Steam library holding the game. A saved
 * folder that holds the marker file wins and nothing is written. Otherwise the Steam copy is found
 * and saved to settings.json, and if nothing is found the old value stays. A catalogue may name
 * its own marker, and only a regular file counts. game_busy_guard refuses with a fixed text while
 * game_running is set.
 */
#include "app/game/game_dir.hpp"

#include <gtest/gtest.h>

#include "core/catalogue/records.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

struct GameDirFixture : ::testing::Test {
  test::FakeHome home;
  test::FakeServices fakes;
  fs::path library;
  fs::path steam_copy;

  // settings.json is removed so settings_saved() tells whether this test's resolve wrote it.
  void SetUp() override {
    auto root = home.add_root(".local/share/Steam");
    library = root;
    steam_copy = test::FakeHome::add_game(root, "Dawn of War II - Retribution", "DOW2.exe");
    fs::remove(config_dir() / "settings.json");
  }

  // Only game_dir is set, and the fake home is the Steam environment, so the library above is the
  // only place a search can find the game.
  std::shared_ptr<App> app_with(std::optional<std::string> saved) {
    Settings s;
    s.game_dir = std::move(saved);
    auto services = fakes.services();
    services.steam = home.env();
    return std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, services);
  }
  bool settings_saved() const { return fs::exists(config_dir() / "settings.json"); }
};

TEST_F(GameDirFixture, SavedFolderWithMarkerWinsAndNothingIsWritten) {
  auto own = home.base() / "own";
  test::write_file(own / "DOW2.exe", "x");
  auto app = app_with(own.string());
  EXPECT_EQ(resolve_game_dir(*app), own);
  EXPECT_FALSE(settings_saved());
}

TEST_F(GameDirFixture, SavedFolderWithoutMarkerIsReplacedByTheSteamCopy) {
  auto app = app_with((home.base() / "gone").string());
  EXPECT_EQ(resolve_game_dir(*app), steam_copy);
  EXPECT_EQ(app->settings.copy().game_dir, steam_copy.string());
  EXPECT_TRUE(settings_saved());
}

TEST_F(GameDirFixture, NothingFoundKeepsTheOldValue) {
  fs::remove_all(library / "steamapps" / "common");
  // The saved value is kept in memory and nothing is written when no folder is found.
  auto app = app_with((home.base() / "gone").string());
  EXPECT_EQ(resolve_game_dir(*app), std::nullopt);
  EXPECT_EQ(app->settings.copy().game_dir, (home.base() / "gone").string());
  EXPECT_FALSE(settings_saved());
}

// With Other.exe as the marker, the saved folder fails because Other.exe there is a directory. The
// Steam copy fails too because it holds only DOW2.exe, so no folder results.
TEST_F(GameDirFixture, CatalogueMarkerDecidesAndADirectoryMarkerDoesNotCount) {
  auto own = home.base() / "own";
  test::write_file(own / "DOW2.exe", "x");
  fs::create_directories(own / "Other.exe");
  auto app = app_with(own.string());
  LauncherConfig config;
  config.game.marker = "Other.exe";
  app->config.set(std::make_shared<const LauncherConfig>(config));
  EXPECT_EQ(resolve_game_dir(*app), std::nullopt);
}

TEST(GameBusyGuard, RefusesWithTheFixedTextWhileTheGameRuns) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  // A value means the guard lets the change go ahead.
  EXPECT_TRUE(game_busy_guard(*app).has_value());
  app->game_running = true;
  EXPECT_EQ(game_busy_guard(*app).error(), "the game is running: close it to change add-ons or update");
}

}  // namespace
}  // namespace obryn
