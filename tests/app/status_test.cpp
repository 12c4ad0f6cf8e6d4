/*
 * Tests status_json, the record given to the launcher page, and the helpers it is built from.
 * These are the choice of channel, the launcher update notice, the pairing of last_error with its
 * failure, and the search for the game folder. The whole record is compared as pretty-printed JSON
 * with its keys in sorted order, so adding or renaming a field changes the expected text here and
 * the key count in GetStatusAnswersTheRecord. The fixture deletes settings.json before each test
 * so no earlier save leaks in.
 */
#include "app/status/last_failure.hpp"
#include "app/status/status_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/catalogue/reader.hpp"
#include "core/update/state.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A parse error fails the test with the parser's text, and nullptr is returned.
std::shared_ptr<const LauncherConfig> catalogue(std::string_view text) {
  auto config = parse_launcher_config(text);
  EXPECT_TRUE(config) << config.error().text;
  return config ? std::make_shared<const LauncherConfig>(std::move(*config)) : nullptr;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // matched again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct StatusFixture : ::testing::Test {
  test::FakeServices fakes;
  void SetUp() override { fs::remove(config_dir() / "settings.json"); }
};

TEST_F(StatusFixture, NothingPresent) {
  auto app = test::make_app(fakes);
  // With no catalogue, mirror_count is 4. The full catalogue below adds one mirror and one
  // extra_mirror, which gives 6.
  EXPECT_EQ(status_json(*app).dump(2), R"JSON({
  "busy": false,
  "cache_mb": 6144,
  "channel": "",
  "close_quits": false,
  "components": [],
  "config": null,
  "config_loaded": false,
  "costs": {},
  "dismissed": [],
  "extra_mirror": "",
  "game_dir": null,
  "game_found": false,
  "game_running": false,
  "game_starting": false,
  "in_game_dir": false,
  "installed_channel": "",
  "installed_version": "",
  "lan_share": true,
  "lang": "",
  "last_error": "",
  "last_failure": null,
  "launcher_update": null,
  "launcher_version": "1.4.7",
  "main_channel": "",
  "mirror_count": 4,
  "mute_mention": false,
  "old_copies": [],
  "os": "linux",
  "prev_channel": null,
  "release_news": [],
  "removal_unfinished": false,
  "roomgate_dll": false,
  "steam_found": false,
  "target_version": "",
  "unlisted_addons": [],
  "update_available": false,
  "usage_stats": true
})JSON");
  // Asking for the record finds nothing to remember.
  EXPECT_FALSE(fs::exists(config_dir() / "settings.json"));
}

// Two channels with main as the default, one mirror, a launcher update with "all" and "linux"
// URLs, and two components. lobbytally conflicts with an old DLL.
const char* kFullCatalogue = R"({
  "schema": 1,
  "title": "Obryn",
  "channels": [
    {"id": "main", "version": "1.1.0", "default": true},
    {"id": "beta", "version": "2.0.0"}
  ],
  "mirrors": ["https://cat.obryn.example/m/"],
  "launcher_update": {"version": "1.5", "text": "New",
                      "urls": {"all": "https://dl.example/all", "linux": "https://dl.example/linux"}},
  "components": [
    {"id": "lobbytally", "name": {"ru": "Счётчик", "en": "Lobby tally"}, "description": "Counts",
     "version": "1.0", "default": true, "home": true, "category": "ui",
     "inject": "LobbyTally.dll", "conflicts": ["OldTally/tally.dll"],
     "options": [{"id": "hidden"}],
     "settings": [
       {"id": "size", "name": "Size", "group": "Look", "default_value": "high",
        "choices": [{"value": "low", "name": "Low"}, {"value": "high", "name": "High"}]},
       {"id": "sound", "name": "Sound", "default": true, "on": "yes", "off": "no"}
     ]},
    {"id": "extras", "name": "Extras", "version": "3", "default": true,
     "options": [{"id": "fast", "name": "Fast"}]}
  ]
})";

TEST_F(StatusFixture, CatalogueGameFolderAndInstalledState) {
  test::GameFolder game;
  game.file("DOW2.exe");
  game.file("Obryn_DLLs/RoomGate.dll");
  game.file("OldTally/tally.dll");
  game.file("LobbyTally/LobbyTally.dll");
  // The game is at 1.0.0 on main and lobbytally is at 0.9, so both lag behind the catalogue.
  ASSERT_TRUE(write_state(game_target(game.path()), State{"1.0.0", "main", {}}));
  ASSERT_TRUE(write_state(*component_target(game.path(), "lobbytally"), State{"0.9", "lobbytally", {}}));
  // Installed, and gone from the catalogue: the next sync takes it out.
  ASSERT_TRUE(write_state(*component_target(game.path(), "retired"), State{"2", "retired", {}}));
  test::FakeHome home;
  home.add_root(".local/share/Steam");

  Settings s;
  s.game_dir = game.path().string();
  s.channel = "gone";  // not in the catalogue: the installed channel counts
  s.prev_channel = "beta";
  s.lang = "de";
  s.extra_mirror = "http://127.0.0.1:9/";
  s.cache_mb = 100;
  s.dismissed = {"b", "a"};
  s.components = {{"lobbytally", false}};
  // size is on from comp_options. sound shows on from its catalogue default, while extras' fast,
  // which has no default, shows off.
  s.comp_options = {{"lobbytally.size", true}};
  // The option without choices shows "" even with a stored value.
  s.comp_values = {{"lobbytally.size", "low"}, {"lobbytally.sound", "loud"}};
  s.usage_stats = false;
  s.lan_share = false;
  s.mute_mention = true;
  s.close_quits = true;
  auto services = fakes.services();
  services.steam = home.env();
  auto config = catalogue(kFullCatalogue);
  auto app = std::make_shared<App>(s, config, std::vector<json>{json{{"title", "n"}}}, true, services);
  app->busy = true;
  app->game_starting.begin();
  app->last_error.set("Network: earlier");
  app->costs.set({{"2.0.0", 1234}, {"1.1.0", 0}});

  json record = status_json(*app);
  // The catalogue is shown whole; what the page gets reads back into the same records.
  auto shown = parse_launcher_config(record["config"].dump());
  ASSERT_TRUE(shown) << shown.error().text;
  EXPECT_EQ(*shown, *config);
  record["config"] = "(catalogue)";

  // The temporary game path is swapped for "{game}". channel falls back to the installed main, so
  // target_version is 1.1.0 and update_available is true. The launcher URL is the linux one, not
  // "all".
  EXPECT_EQ(replace_all(record.dump(2), game.path().string(), "{game}"), R"JSON({
  "busy": true,
  "cache_mb": 100,
  "channel": "main",
  "close_quits": true,
  "components": [
    {
      "category": "ui",
      "conflicts": [
        "OldTally/tally.dll"
      ],
      "description": "Counts",
      "enabled": false,
      "home": true,
      "id": "lobbytally",
      "installed": "0.9",
      "latest": "1.0",
      "name": {
        "en": "Lobby tally",
        "ru": "Счётчик"
      },
      "options": [
        {
          "choices": [
            {
              "name": "Low",
              "value": "low"
            },
            {
              "name": "High",
              "value": "high"
            }
          ],
          "group": "Look",
          "id": "size",
          "name": "Size",
          "on": true,
          "value": "low"
        },
        {
          "choices": [],
          "group": null,
          "id": "sound",
          "name": "Sound",
          "on": true,
          "value": ""
        }
      ]
    },
    {
      "category": "",
      "conflicts": [],
      "description": null,
      "enabled": true,
      "home": false,
      "id": "extras",
      "installed": "",
      "latest": "3",
      "name": "Extras",
      "options": [
        {
          "choices": [],
          "group": null,
          "id": "fast",
          "name": "Fast",
          "on": false,
          "value": ""
        }
      ]
    }
  ],
  "config": "(catalogue)",
  "config_loaded": true,
  "costs": {
    "1.1.0": 0,
    "2.0.0": 1234
  },
  "dismissed": [
    "b",
    "a"
  ],
  "extra_mirror": "http://127.0.0.1:9/",
  "game_dir": "{game}",
  "game_found": true,
  "game_running": true,
  "game_starting": true,
  "in_game_dir": false,
  "installed_channel": "main",
  "installed_version": "1.0.0",
  "lan_share": false,
  "lang": "de",
  "last_error": "Network: earlier",
  "last_failure": null,
  "launcher_update": {
    "text": "New",
    "url": "https://dl.example/linux",
    "version": "1.5"
  },
  "launcher_version": "1.4.7",
  "main_channel": "main",
  "mirror_count": 6,
  "mute_mention": true,
  "old_copies": [
    "OldTally/tally.dll",
    "LobbyTally/LobbyTally.dll"
  ],
  "os": "linux",
  "prev_channel": "beta",
  "release_news": [
    {
      "title": "n"
    }
  ],
  "removal_unfinished": false,
  "roomgate_dll": true,
  "steam_found": true,
  "target_version": "1.1.0",
  "unlisted_addons": [
    "retired"
  ],
  "update_available": true,
  "usage_stats": false
})JSON");
}

TEST_F(StatusFixture, GetStatusAnswersTheRecord) {
  auto app = test::make_app(fakes);
  app->last_error.set("offline: x");
  auto r = test::call(app, "get_status");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ((*r.answer)["last_error"], "offline: x");
  // 37 is the number of keys in the full record shown above.
  EXPECT_EQ(r.answer->size(), 37u);
}

// The failure behind last_error goes with it, and only with it: an error set later with no
// failure beside it never shows the older failure's words.
TEST_F(StatusFixture, TheLastFailureGoesWithItsErrorOnly) {
  auto app = test::make_app(fakes);
  // The failure's fields, here mirror, sit beside kind and text in last_failure.
  set_last_failure(*app, "offline: Network: m1: x", Failure("network", {{"mirror", "m1"}}, "Network: m1: x"));
  EXPECT_EQ(status_json(*app)["last_failure"],
            (nlohmann::json{{"kind", "network"}, {"mirror", "m1"}, {"text", "Network: m1: x"}}));
  app->last_error.set("Obryn was not removed: y");
  // Setting last_error alone replaces the text and makes last_failure null.
  EXPECT_EQ(status_json(*app)["last_failure"], nullptr);
}

TEST_F(StatusFixture, EffectiveChannel) {
  struct Row {
    const char* channels;  // the catalogue's channel list
    std::optional<std::string> saved;
    std::string offered;
    std::string expected;
  };
  // b and c are both defaults, so "the first default" is b.
  const char* three = R"([{"id":"a"},{"id":"b","default":true},{"id":"c","default":true}])";
  const std::vector<Row> rows = {
      {three, "c", "a", "c"},         // the saved channel while listed
      {three, "gone", "a", "a"},      // else the offered one
      {three, std::nullopt, "a", "a"},
      {three, "gone", "gone", "b"},   // else the first default
      {three, "B", "A", "b"},         // ids compare byte for byte
      {R"([{"id":"a"},{"id":"b"}])", "x", "", "a"},  // no default: the first
      {"[]", "a", "a", ""},
  };
  for (const auto& row : rows) {
    Settings s;
    s.channel = row.saved;
    auto app = test::make_app(fakes, s);
    // In the "B"/"A" row neither id matches "b" or "a" byte for byte, so the first default, b,
    // wins. An empty channel list gives "".
    auto config = catalogue(std::string(R"({"channels":)") + row.channels + "}");
    EXPECT_EQ(effective_channel(*app, config->channels, row.offered), row.expected)
        << row.channels << " saved " << row.saved.value_or("(unset)") << " offered " << row.offered;
  }
}

TEST_F(StatusFixture, ChannelFieldsAgainstTheInstalledVersion) {
  // Catalogue: main 1.1.0 (default), beta 2.0.0.
  struct Row {
    std::optional<std::string> installed;  // state.json's version on the main channel; none: no game
    std::optional<std::string> saved_channel;
    std::optional<std::string> prev;
    bool update_available;
    json prev_channel;
    std::string target_version;
  };
  // prev_channel is shown only when it is listed and differs from the current channel. With no
  // game, update_available is false, but prev beta is still shown.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "beta", false, "beta", "1.1.0"},
      {"", std::nullopt, std::nullopt, false, nullptr, "1.1.0"},  // fresh game folder
      {"1.1.0", std::nullopt, std::nullopt, false, nullptr, "1.1.0"},
      {"1.0.0", std::nullopt, std::nullopt, true, nullptr, "1.1.0"},
      {"1.0.0", "beta", "beta", true, nullptr, "2.0.0"},         // prev equal to channel
      {"1.0.0", "beta", "main", true, "main", "2.0.0"},
      {"1.0.0", std::nullopt, "old", true, nullptr, "1.1.0"},    // prev not in the catalogue
  };
  auto config = catalogue(kFullCatalogue);
  for (const auto& row : rows) {
    test::GameFolder game;
    Settings s;
    if (row.installed) {
      game.file("DOW2.exe");
      s.game_dir = game.path().string();
      // An empty installed string means DOW2.exe exists but there is no state.json, so
      // installed_version is "".
      if (!row.installed->empty()) {
        ASSERT_TRUE(write_state(game_target(game.path()), State{*row.installed, "main", {}}));
      }
    }
    s.channel = row.saved_channel;
    s.prev_channel = row.prev;
    // The App is built directly with the parsed catalogue, empty release news and the shared fake
    // services.
    auto app = std::make_shared<App>(s, config, std::vector<json>{}, false, fakes.services());
    json r = status_json(*app);
    std::string label = row.installed.value_or("(no game)") + " / " + row.saved_channel.value_or("-");
    EXPECT_EQ(r["update_available"], row.update_available) << label;
    EXPECT_EQ(r["prev_channel"], row.prev_channel) << label;
    EXPECT_EQ(r["target_version"], row.target_version) << label;
    EXPECT_EQ(r["installed_version"], row.installed.value_or("")) << label;
  }
}

TEST(LauncherNotice, NewerVersionsOnly) {
  struct Row {
    std::string version;
    bool newer;
  };
  const std::vector<Row> rows = {
      {"1.4.7", false},   {"1.4.7.1", true}, {"1.4.10", true},  {"V2", true},
      {"1.4.7-rc1", true}, {"1.4.6.9", false}, {"1.04.7", false}, {"v1-4-8", true},
      {"", false},         {"99999999999999999999.9", false},  // a run beyond 64 bits counts 0
  };
  for (const auto& row : rows) {
    LauncherUpdate notice{row.version, Text("t"), {{"linux", "u"}}};
    json shown = launcher_update_json(notice, "1.4.7");
    // A null JSON value means no notice is shown.
    EXPECT_EQ(!shown.is_null(), row.newer) << row.version;
  }
}

TEST(LauncherNotice, UrlForThisSystemElseAllElseEmpty) {
  struct Row {
    std::map<std::string, std::string> urls;
    std::string url;
  };
  const std::vector<Row> rows = {
      {{{"all", "A"}, {"linux", "L"}}, "L"},
      {{{"all", "A"}, {"windows", "W"}}, "A"},
      {{{"windows", "W"}}, ""},
  };
  for (const auto& row : rows) {
    json shown = launcher_update_json(LauncherUpdate{"2", Text(), row.urls}, "1.4.7");
    // With empty text, "text" is null. The URL is the linux one, else "all", else "".
    EXPECT_EQ(shown, (json{{"text", nullptr}, {"url", row.url}, {"version", "2"}}));
  }
  // No update at all gives null.
  EXPECT_TRUE(launcher_update_json(std::nullopt, "1.4.7").is_null());
}

TEST(InGameDir, LooksUpToTwoFoldersAbove) {
  test::TempDir dir;
  test::write_file(dir / "game/DOW2.exe", "x");
  // The marker is found in the launcher's own folder and up to two folders above it.
  // game/a/b/launcher reaches game, but game/a/b/c/launcher does not.
  EXPECT_TRUE(executable_in_game_dir(dir / "game/launcher"));
  EXPECT_TRUE(executable_in_game_dir(dir / "game/a/b/launcher"));
  EXPECT_FALSE(executable_in_game_dir(dir / "game/a/b/c/launcher"));
  // A folder named like the marker is no marker.
  fs::create_directories(dir / "other/DOW2.exe");
  EXPECT_FALSE(executable_in_game_dir(dir / "other/launcher"));
  // Near the root the search ends without a parent to look in.
  EXPECT_FALSE(executable_in_game_dir("/launcher"));
  EXPECT_FALSE(executable_in_game_dir("launcher"));
}

}  // namespace
}  // namespace obryn
