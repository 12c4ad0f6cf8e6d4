/*
 * Checks the pick_game_dir and open_game_dir commands with a scripted folder picker and the fake
 * opener. A picked folder is saved only when the marker is a regular file directly inside it.
 * Cancelling answers game_found false, while a wrong folder fails with a text naming the marker;
 * in both cases the saved folder and settings.json stay as they were. Opening fails when no folder
 * is known, and it passes the opener's own failure text through unchanged.
 */
#include "app/game/game_folder_commands.hpp"

#include <gtest/gtest.h>

#include "core/catalogue/records.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// Hands back whatever choice holds; an empty optional plays the user cancelling the dialog.
class ScriptedPicker : public FolderPicker {
 public:
  std::optional<fs::path> pick_folder() override { return choice; }
  std::optional<fs::path> choice;
};

struct FolderCommands : ::testing::Test {
  test::GameFolder game;
  test::FakeServices fakes;
  std::shared_ptr<ScriptedPicker> picker = std::make_shared<ScriptedPicker>();

  // settings.json is removed so a test can tell whether the command wrote it.
  void SetUp() override {
    game.file("DOW2.exe");
    fs::remove(config_dir() / "settings.json");
  }
  // With no catalogue, DOW2.exe is the marker the errors below name.
  std::shared_ptr<App> app(std::shared_ptr<const LauncherConfig> config = nullptr,
                           std::optional<std::string> saved = std::nullopt) {
    Settings s;
    s.game_dir = std::move(saved);
    auto services = fakes.services();
    services.folder_picker = picker;
    return std::make_shared<App>(s, std::move(config), std::vector<nlohmann::json>{}, false, services);
  }
  Answer pick(const std::shared_ptr<App>& a) { return cmd_pick_game_dir(a, Args("pick_game_dir", {})); }
};

TEST_F(FolderCommands, PickingAFolderWithTheMarkerSavesIt) {
  auto a = app();
  picker->choice = game.path();
  auto answer = pick(a);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("game_dir"), game.path().string());
  EXPECT_EQ(answer->at("game_found"), true);
  EXPECT_EQ(a->settings.copy().game_dir, game.path().string());
  EXPECT_TRUE(fs::exists(config_dir() / "settings.json"));
}

TEST_F(FolderCommands, CancelOrAWrongFolderChangesNothing) {
  const std::string saved = (game.outside() / "old").string();
  auto a = app(nullptr, saved);
  picker->choice.reset();
  // Cancelling is no error: the command answers, with game_found false.
  auto answer = pick(a);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("game_found"), false);

  // The marker only in a subfolder, or a folder of the marker's name: not the game folder.
  test::write_file(game.outside() / "nested" / "DOW2.exe", "MZ");
  game.folder("dir/DOW2.exe");
  for (const fs::path& wrong : {game.outside(), game.path() / "dir"}) {
    picker->choice = wrong;
    EXPECT_EQ(pick(a).error(), "DOW2.exe not found in this folder") << wrong;
  }
  // A catalogue names its own marker.
  picker->choice = game.path();
  // b is a second app whose catalogue names Other.exe, so the real game folder is refused for it.
  auto config = std::make_shared<LauncherConfig>();
  config->game.marker = "Other.exe";
  auto b = app(config, saved);
  EXPECT_EQ(pick(b).error(), "Other.exe not found in this folder");
  // Neither app's saved folder changed and no settings file was written by any refusal.
  EXPECT_EQ(a->settings.copy().game_dir, saved);
  EXPECT_EQ(b->settings.copy().game_dir, saved);
  EXPECT_FALSE(fs::exists(config_dir() / "settings.json"));
}

TEST_F(FolderCommands, OpenGameDir) {
  auto none = app();
  // With nothing saved, the command fails before reaching the opener, which is why the opened list
  // below holds a single entry.
  EXPECT_EQ(cmd_open_game_dir(none, Args("open_game_dir", {})).error(), "game folder not found");

  auto a = app(nullptr, game.path().string());
  ASSERT_TRUE(cmd_open_game_dir(a, Args("open_game_dir", {})));
  EXPECT_EQ(fakes.opener->opened(), (std::vector<std::string>{game.path().string()}));
  // fail_with makes the fake opener fail, and its text becomes the command's error as it stands.
  fakes.opener->fail_with = "no handler";
  EXPECT_EQ(cmd_open_game_dir(a, Args("open_game_dir", {})).error(), "no handler");
}

}  // namespace
}  // namespace obryn
