/*
 * Tests the set_comp_option and set_comp_value commands against three stores: the in-memory
 * settings, settings.json and the add-on's ini under Obryn_DLLs in the game folder. SetUp builds a
 * game folder holding DOW2.exe and an install state for the hud component, then gives the app a
 * catalogue that lists that component. Each test calls commands through test::call and reads all
 * three stores back. A refused call must leave every store untouched. A choice is always stored
 * and saved, but the ini is written only while a catalogue and a folder that still holds the game
 * are present.
 */
#include "app/update/comp_options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/update/state.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Failure expected when arguments are valid but app->game_running is set; the cases show every
// argument check is made before this one.
constexpr const char* kBusy = "the game is running: close it to change add-ons or update";

// Each test gets a fresh game folder and app, but settings.json lives in the shared config
// directory, so SetUp removes it first.
struct CompOptions : ::testing::Test {
  test::FakeServices fakes;
  test::GameFolder game;
  std::shared_ptr<App> app;

  void SetUp() override {
    // With the file gone, saved_settings reads "" until a command writes it, which the refusal
    // test relies on to prove nothing was saved.
    fs::remove(config_dir() / "settings.json");
    // DOW2.exe is what makes the folder count as holding the game; the last test removes it to see
    // the ini step skipped.
    game.file("DOW2.exe");
    auto target = component_target(game.path(), "hud");
    ASSERT_TRUE(target);
    // Recording hud as installed (version 1.0 on main) is what makes its options go to
    // Obryn_DLLs/hud.ini in the next test.
    ASSERT_TRUE(write_state(*target, State{"1.0", "main", {}}));
    Settings s;
    s.game_dir = game.path().string();
    app = test::make_app(fakes, s);
    // The catalogue is set after make_app, so a test can swap it for nullptr to see the write step
    // skipped.
    app->config.set(std::make_shared<const LauncherConfig>(catalogue()));
  }

  static LauncherConfig catalogue() {
    LauncherConfig config;
    config.components = {test::hud_component()};
    return config;
  }

  std::string saved_settings() const {
    auto p = config_dir() / "settings.json";
    return fs::exists(p) ? test::read_file(p) : std::string();
  }
};

// Each case sets game_running on its own, so the order of the checks shows: an empty argument
// object fails on `comp` even while running, and only fully valid arguments reach the busy
// refusal.
TEST_F(CompOptions, RefusalsComeInOrder) {
  struct Case {
    std::string command;
    json args;
    bool running;
    std::string failure;
  };
  // The rows also show that keys are checked in declared order: `opt` is missing before `on` is
  // looked at, and opt=1 fails its string check before `value` is read.
  const std::vector<Case> cases = {
      {"set_comp_option", json::object(), true,
       "invalid args `comp` for command `set_comp_option`: missing required key"},
      {"set_comp_option", {{"comp", "hud"}, {"on", true}}, false,
       "invalid args `opt` for command `set_comp_option`: missing required key"},
      {"set_comp_option", {{"comp", "hud"}, {"opt", "big"}, {"on", "yes"}}, true,
       "invalid args `on` for command `set_comp_option`: expected a boolean"},
      {"set_comp_option", {{"comp", "hud"}, {"opt", "big"}, {"on", true}}, true, kBusy},
      {"set_comp_value", {{"comp", "hud"}, {"opt", "size"}}, true,
       "invalid args `value` for command `set_comp_value`: missing required key"},
      {"set_comp_value", {{"comp", "hud"}, {"opt", 1}, {"value", "low"}}, false,
       "invalid args `opt` for command `set_comp_value`: expected a string"},
      {"set_comp_value", {{"comp", "hud"}, {"opt", "size"}, {"value", "low"}}, true, kBusy},
  };
  for (const auto& c : cases) {
    app->game_running = c.running;
    auto r = test::call(app, c.command, c.args);
    ASSERT_TRUE(r.known);
    // value_or("<answered>") turns an unexpected success into a readable mismatch instead of a
    // crash on an empty optional.
    EXPECT_EQ(r.failure.value_or("<answered>"), c.failure) << c.command << " " << c.args.dump();
  }
  // Nothing was stored, saved or written.
  EXPECT_TRUE(app->settings.copy().comp_options.empty());
  EXPECT_TRUE(app->settings.copy().comp_values.empty());
  EXPECT_EQ(saved_settings(), "");
  EXPECT_FALSE(game.has("Obryn_DLLs"));
}

// Choices are keyed as "comp.opt" in the settings, and a successful call answers JSON null.
TEST_F(CompOptions, StoresSavesAndWritesTheInstalledAddOnsOptions) {
  auto r = test::call(app, "set_comp_option", {{"comp", "hud"}, {"opt", "big"}, {"on", true}});
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ(*r.answer, nullptr);
  EXPECT_EQ(app->settings.copy().comp_options, (std::map<std::string, bool>{{"hud.big", true}}));
  EXPECT_NE(saved_settings().find("\"hud.big\": true"), std::string::npos);
  // Size=high is written although no size choice is stored yet, so the ini carries a value for
  // each option, not only the stored ones.
  EXPECT_EQ(game.read("Obryn_DLLs/hud.ini"), "[Main]\r\nBig=1\r\nSize=high\r\n");

  // The previous choice is dropped; a value that is no choice is stored as given.
  ASSERT_TRUE(test::call(app, "set_comp_value", {{"comp", "hud"}, {"opt", "size"}, {"value", "low"}}).answer);
  // "Low" differs from "low" only by case; it replaces the earlier entry in comp_values but is not
  // taken as a choice, so the ini keeps Size=high.
  ASSERT_TRUE(test::call(app, "set_comp_value", {{"comp", "hud"}, {"opt", "size"}, {"value", "Low"}}).answer);
  EXPECT_EQ(app->settings.copy().comp_values, (std::map<std::string, std::string>{{"hud.size", "Low"}}));
  EXPECT_NE(saved_settings().find("\"hud.size\": \"Low\""), std::string::npos);
  EXPECT_EQ(game.read("Obryn_DLLs/hud.ini"), "[Main]\r\nBig=1\r\nSize=high\r\n");

  // Storing the exact choice "low" again is what finally changes the ini line to Size=low.
  ASSERT_TRUE(test::call(app, "set_comp_value", {{"comp", "hud"}, {"opt", "size"}, {"value", "low"}}).answer);
  EXPECT_EQ(game.read("Obryn_DLLs/hud.ini"), "[Main]\r\nBig=1\r\nSize=low\r\n");
}

// In the first half the catalogue is null, so the choice is stored but nothing is written to the
// folder.
TEST_F(CompOptions, WithoutCatalogueOrGameFolderTheChoiceIsOnlyStored) {
  app->config.set(nullptr);
  ASSERT_TRUE(test::call(app, "set_comp_option", {{"comp", "hud"}, {"opt", "big"}, {"on", true}}).answer);
  EXPECT_FALSE(game.has("Obryn_DLLs"));

  app->config.set(std::make_shared<const LauncherConfig>(catalogue()));
  fs::remove(game / "DOW2.exe");  // the saved folder no longer holds the game
  // Component "x" is in no catalogue and the folder lacks DOW2.exe, yet "x.y" is still stored and
  // saved, and the earlier "hud.big" survives.
  ASSERT_TRUE(test::call(app, "set_comp_value", {{"comp", "x"}, {"opt", "y"}, {"value", "z"}}).answer);
  EXPECT_FALSE(game.has("Obryn_DLLs"));
  auto s = app->settings.copy();
  EXPECT_EQ(s.comp_options.at("hud.big"), true);
  EXPECT_EQ(s.comp_values.at("x.y"), "z");
  EXPECT_NE(saved_settings().find("\"x.y\": \"z\""), std::string::npos);
}

}  // namespace
}  // namespace obryn
