#include "app/game/hotkeys_commands.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatch.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;
using Bindings = std::map<std::string, std::string>;

constexpr const char* kNotYet =
    "the game has not written its key settings yet: start the game once, then come back";
constexpr std::string_view kBusy = kKeysBusyText;

struct Hotkeys : ::testing::Test {
  test::FakeHome home;
  fs::path folder = test::make_key_settings(home);
  test::FakeServices fakes;
  std::shared_ptr<App> app;

  void SetUp() override {
    auto services = fakes.services();
    services.steam = home.env();
    app = std::make_shared<App>(Settings{}, nullptr, std::vector<json>{}, false, services);
    write_file(folder / "_keydefaults.lua", test::hotkeys_fixture("_keydefaults.lua"));
    write_file(folder / "configuration.lua", test::hotkeys_fixture("configuration_grid.lua"));
    fs::remove(settings_file());
  }
  static fs::path settings_file() { return config_dir() / "settings.json"; }

  // As test::call, but a megabyte key file may take minutes under a sanitizer on a busy
  // machine: the ceiling only stops a hang.
  test::CallResult call(const std::string& name, json args = json::object()) {
    auto reply = std::make_shared<test::RecordingReply>();
    Invocation invocation{name, std::move(args), reply};
    test::CallResult result;
    result.known = invoke_dispatch(app, invocation);
    if (result.known && reply->wait(900)) {
      result.answer = reply->answer();
      result.failure = reply->failure();
      if (auto failed = reply->rejection()) result.kind = failed->kind;
    }
    return result;
  }
  test::CallResult get() { return call("hotkeys_get"); }
  test::CallResult save(json changes) { return call("hotkeys_save", {{"changes", std::move(changes)}}); }
  test::CallResult switch_grid(bool grid) { return call("hotkeys_grid", {{"grid", grid}}); }
  test::CallResult reset() { return call("hotkeys_reset"); }
  Bindings saved() const { return app->settings.copy().hotkeys; }

  // binding key -> value of every record, later records of one key winning.
  static Bindings values(const json& answer) {
    Bindings out;
    for (const json& b : answer["bindings"]) {
      out[b["scope"].get<std::string>() + ":" + b["name"].get<std::string>()] = b["value"];
    }
    return out;
  }
  // A key file of short bindings, exactly `size` bytes: a line of dashes (a comment, no
  // header) fills what the last binding leaves.
  static std::string short_bindings(std::size_t size) {
    std::string text;
    for (int i = 0;; ++i) {
      const std::string line = "k" + std::to_string(i) + "=\"A\"\n";
      if (text.size() + line.size() + 3 > size) break;
      text += line;
    }
    text.append(size - text.size() - 1, '-').push_back('\n');
    return text;
  }
  // Every file of the settings folder with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      out[e.path().filename()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
    }
    return out;
  }
};

TEST_F(Hotkeys, GetAnswersEveryDefaultBinding) {
  auto result = get();
  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  const json& a = *result.answer;
  EXPECT_EQ(a.dump().substr(0, 12), "{\"bindings\":");
  EXPECT_FALSE(a["grid"]);
  EXPECT_FALSE(a["custom"]);
  ASSERT_EQ(a["bindings"].size(), 13u);
  EXPECT_EQ(
      a["bindings"][0].dump(),
      R"({"default":"Escape","group":"system","name":"escape_menu","scope":"","section":0,"value":"Escape"})");
  EXPECT_EQ(
      a["bindings"][6].dump(),
      R"({"default":"Q","group":"grid","name":"AB_key_1","scope":"grid","section":3,"value":"Q"})");
  // Each header over some binding once, in file order; the grid block's bindings and the one
  // after it share one.
  EXPECT_EQ(a["sections"], json({"System Commands", "Plain old letters", "Common Commands",
                                 "Grid keys", "Space Marine Commands", "SP specific abilities",
                                 "Buildings"}));
  EXPECT_EQ(a["bindings"][8]["name"], "after_grid");
  EXPECT_EQ(a["bindings"][8]["section"], 3);
}

// Files a hostile or broken game folder may hold: one header as long as most of the file over
// many bindings, the same in letters the bridge escapes, and the largest key file read, of
// nothing but short bindings. What the page is sent grows with the file, and a save after it
// writes the file the writer builds from the game's defaults.
TEST_F(Hotkeys, AnswerGrowsWithTheFileNotWithItsHeaders) {
  auto bindings = [](std::string text, int count) {
    for (int i = 0; i < count; ++i) text.append("k").append(std::to_string(i)).append("=\"A\"\n");
    return text;
  };
  std::string ork_cyrillic;
  for (int i = 0; i < 190000; ++i) ork_cyrillic += "\xd0\xb6";  // U+0436
  struct Case {
    const char* what;
    std::string defaults;
  };
  const std::vector<Case> cases = {
      {"a header of 190,000 characters over 20,000 bindings",
       bindings("-- Ork " + std::string(190000, 'w') + "\n", 20000)},
      {"the same header in letters beyond ASCII", bindings("-- Ork " + ork_cyrillic + "\n", 20000)},
      {"short bindings filling the largest key file read", short_bindings(kKeyFileMaxBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder / "_keydefaults.lua", c.defaults);
    fs::remove(folder / "keydefaults.lua");
    app->settings.with([](Settings& s) { s.hotkeys.clear(); });

    auto got = get();
    ASSERT_TRUE(got.answer) << got.failure.value_or("");
    // What the bridge sends: ASCII only, so each letter beyond it is six characters.
    const std::string sent = got.answer->dump(-1, ' ', true, json::error_handler_t::replace);
    EXPECT_LT(sent.size(), 8 * c.defaults.size());
    EXPECT_EQ((*got.answer)["bindings"].back()["value"], "A");

    auto saved_answer = save({{":k7", "J"}});
    ASSERT_TRUE(saved_answer.answer) << saved_answer.failure.value_or("");
    EXPECT_LT(saved_answer.answer->dump(-1, ' ', true).size(), 8 * c.defaults.size());
    std::string want = c.defaults;
    want.replace(want.find("k7=\"A\""), 6, "k7=\"J\"");
    EXPECT_TRUE(read_file(folder / "keydefaults.lua") ==
                "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
                "Edit them there:\n-- the launcher rebuilds this file after game patches.\n" +
                    want + "\n");
  }
}

// One byte more and _keydefaults.lua is no key file the game wrote: every command says so, and
// neither the settings folder nor the saved bindings change.
TEST_F(Hotkeys, DefaultsLargerThanAKeyFileAreLeftAlone) {
  write_file(folder / "_keydefaults.lua", short_bindings(kKeyFileMaxBytes + 1));
  write_file(folder / "keydefaults.lua", "k7 = \"B\"\n");
  app->settings.with([](Settings& s) { s.hotkeys = {{":k8", "C"}}; });
  const auto before = files();
  const std::vector<std::pair<const char*, std::function<test::CallResult()>>> calls = {
      {"get", [&] { return get(); }},
      {"save", [&] { return save({{":k7", "J"}}); }},
      {"switch", [&] { return switch_grid(true); }},
      {"reset", [&] { return reset(); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call().failure, kDefaultsTooLarge);
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(saved(), (Bindings{{":k8", "C"}}));
    EXPECT_FALSE(fs::exists(settings_file()));
  }
}

// A keydefaults.lua that large counts as absent: none of its bindings shows or is adopted,
// and a save replaces it with the file the writer builds.
TEST_F(Hotkeys, KeydefaultsLargerThanAKeyFileCountsAsAbsent) {
  std::string own = "move = \"N\"\n";
  own.append(kKeyFileMaxBytes, '-');
  write_file(folder / "keydefaults.lua", own);
  auto got = get();
  ASSERT_TRUE(got.answer) << got.failure.value_or("");
  EXPECT_EQ(values(*got.answer)[":move"], "M");
  EXPECT_TRUE((*got.answer)["custom"]);

  auto result = save({{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}});
  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  EXPECT_EQ(saved(), (Bindings{{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}}));
  EXPECT_EQ(read_file(folder / "keydefaults.lua"),
            test::hotkeys_fixture("keydefaults_expected.lua"));
}

TEST_F(Hotkeys, GetWithoutDocumentsOrDefaults) {
  fs::remove(folder / "_keydefaults.lua");
  EXPECT_EQ(get().failure, kNotYet);
  fs::remove(home.home() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(get().failure, "Documents folder not found");
}

TEST_F(Hotkeys, GetShowsHandEditsUnderSavedBindings) {
  write_file(folder / "keydefaults.lua", "move = \"N\"\nattack = \"B\"\nnot_a_default = \"X\"\n");
  app->settings.with([](Settings& s) { s.hotkeys = {{":attack", "C"}}; });
  auto a = *get().answer;
  EXPECT_TRUE(a["custom"]);
  EXPECT_EQ(values(a)[":move"], "N");
  EXPECT_EQ(values(a)[":attack"], "C");
  EXPECT_EQ(saved(), (Bindings{{":attack", "C"}}));
}

TEST_F(Hotkeys, SaveStoresWritesAndChangesBothLinesOfAKey) {
  auto result = save({{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}});
  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  EXPECT_EQ(saved(), (Bindings{{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}}));
  EXPECT_EQ(read_file(folder / "keydefaults.lua"),
            test::hotkeys_fixture("keydefaults_expected.lua"));
  // A key save carries no grid choice: configuration.lua is not touched.
  EXPECT_EQ(read_file(folder / "configuration.lua"), test::hotkeys_fixture("configuration_grid.lua"));
  EXPECT_FALSE((*result.answer)["grid"]);
  EXPECT_TRUE((*result.answer)["custom"]);
  int attacks = 0;
  for (const json& b : (*result.answer)["bindings"]) {
    if (b["name"] == "attack") {
      ++attacks;
      EXPECT_EQ(b["value"], "Control+Shift+F5");
      EXPECT_EQ(b["default"], "A");
    }
  }
  EXPECT_EQ(attacks, 2);
  EXPECT_NE(read_file(settings_file()).find("Control+Shift+F5"), std::string::npos);
}

TEST_F(Hotkeys, BackToTheDefaultRemovesTheBindingAndTheFile) {
  ASSERT_TRUE(save({{":move", "N"}}).answer);
  EXPECT_TRUE(fs::exists(folder / "keydefaults.lua"));
  auto result = save({{":move", "M"}});
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(saved().empty());
  EXPECT_FALSE(fs::exists(folder / "keydefaults.lua"));
  EXPECT_FALSE((*result.answer)["custom"]);
}

TEST_F(Hotkeys, FixedGroupsAndUnknownKeysAreIgnored) {
  auto result = save({{":escape_menu", "Q"},
                      {":letter_a", "B"},
                      {":sp_heal", "J"},
                      {":no_such_binding", "K"},
                      {":1badname", "L"}});
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(values(*result.answer)[":escape_menu"], "Escape");
  EXPECT_FALSE(fs::exists(folder / "keydefaults.lua"));
}

// The switch writes configuration.lua alone, and answers the panel as the files hold it: the
// player's bindings stay as they are, whatever keydefaults.lua holds.
TEST_F(Hotkeys, GridSwitchRewritesConfigurationAlone) {
  app->settings.with([](Settings& s) { s.hotkeys = {{":move", "N"}}; });
  write_file(folder / "keydefaults.lua", "attack = \"B\"\n");
  const auto before = read_file(folder / "keydefaults.lua");
  auto result = switch_grid(true);
  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  EXPECT_TRUE((*result.answer)["grid"]);
  EXPECT_EQ(values(*result.answer)[":move"], "N");
  EXPECT_EQ(values(*result.answer)[":attack"], "B");
  EXPECT_EQ(read_file(folder / "keydefaults.lua"), before);
  EXPECT_EQ(read_file(folder / "configuration.lua"),
            test::hotkeys_fixture("configuration_grid_on.lua"));
  EXPECT_FALSE((*switch_grid(false).answer)["grid"]);
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}}));
}

// A configuration.lua the launcher cannot place the setting in refuses the switch, never a
// key save after it; one whose bytes are no UTF-8 reads as Lua reads it.
TEST_F(Hotkeys, TheSwitchAndTheKeysAreRefusedEachOnItsOwn) {
  const std::string twice =
      "Settings = { { setting = \"gridkeys\", value = 0 }, { setting = \"gridkeys\", value = 0 } }\n";
  write_file(folder / "configuration.lua", twice);
  const std::string why =
      "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone";
  // The panel is told it cannot be sure, and neither choice is said to be done.
  EXPECT_FALSE((*get().answer)["grid"]);
  EXPECT_EQ((*get().answer)["grid_doubt"], why);
  EXPECT_EQ(switch_grid(true).failure, why);
  EXPECT_EQ(switch_grid(false).failure, why);
  auto saved_answer = save({{":move", "N"}});
  ASSERT_TRUE(saved_answer.answer) << saved_answer.failure.value_or("");
  EXPECT_NE(read_file(folder / "keydefaults.lua").find("move = \"N\""), std::string::npos);
  EXPECT_EQ(read_file(folder / "configuration.lua"), twice);

  const std::string code_page = "-- caf\xe9\nSettings = { { setting = \"gridkeys\", value = 1.0 } }\n";
  write_file(folder / "configuration.lua", code_page);
  EXPECT_TRUE((*get().answer)["grid"]);
  EXPECT_EQ((*get().answer)["grid_doubt"], "");
  EXPECT_TRUE((*switch_grid(true).answer)["grid"]);
  EXPECT_EQ(read_file(folder / "configuration.lua"), code_page);
}

// Defaults whose bindings are not certain: a key save is refused with the reason, and nothing
// is written or kept from it.
TEST_F(Hotkeys, DefaultsInDoubtRefuseTheKeySave) {
  write_file(folder / "_keydefaults.lua", "bindings = { move = \"M\" }\nbindings.move = \"N\"\n");
  const auto result = save({{":move", "K"}});
  EXPECT_EQ(result.failure,
            "_keydefaults.lua: it holds code beside its bindings, so the launcher cannot tell them "
            "for certain and leaves the key settings alone");
  EXPECT_FALSE(fs::exists(folder / "keydefaults.lua"));
  EXPECT_TRUE(saved().empty());
}

TEST_F(Hotkeys, HandEditsAreAdoptedUnlessTheGameWouldNotKnowThem) {
  write_file(folder / "keydefaults.lua", "move = \"N\"\nretreat = \"Ctrl+R\"\n");
  auto result = save({{":sm_drop_pod", "P"}});
  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}, {":sm_drop_pod", "P"}}));
  const std::string written = read_file(folder / "keydefaults.lua");
  EXPECT_EQ(written.find("Ctrl+R"), std::string::npos);
  EXPECT_NE(written.find("retreat = \"Control+R\""), std::string::npos);
}

// A pair of key files built like a player's: the game's defaults (a header, the groups'
// sections, the campaign sections, the grid block, a few hundred bindings, punctuation keys
// among them) and keydefaults.lua with hundreds of commands unbound by hand and some moved to
// keys only the defaults name, alone or after modifiers.
struct PlayerFiles {
  std::string defaults;
  std::string own;
  std::string changed_line;  // a binding the player left alone, in `own`
};

PlayerFiles player_files() {
  const std::vector<std::string> sections = {
      "System Commands",       "Universal Taskbar", "Plain Old Letters",  "Observer Commands",
      "Common Commands",       "Space Marine Commands", "Ork Commands",   "Eldar Commands",
      "Tyranid Commands",      "Chaos Commands",    "IG Commands",        "Grey Knights Commands",
      "Tau Commands",          "SP specific abilities", "Heroes",         "Buildings"};
  const std::vector<std::string> keys = {"A", "Control+B", "F5", ".", "`", "Shift+1", "Period", "Space", "Z", "Alt+Q"};
  PlayerFiles f;
  const std::string head = "-- Dawn of War II key bindings\n-- Written by the game. Édition 2\n\nbindings =\n{\n";
  f.defaults = head;
  f.own = head;
  int n = 0;
  auto binding = [&](const std::string& indent, const std::string& name) {
    const std::string key = keys[n % keys.size()];
    // Every third command unbound, every seventh moved to a punctuation key of the defaults,
    // some others to a combination on one.
    const std::string mine = n % 3 == 0    ? ""
                             : n % 7 == 1  ? (n % 2 ? "`" : ".")
                             : n % 11 == 2 ? (n % 2 ? "Shift+`" : "Control+.")
                                           : key;
    const std::string tail = n % 5 == 0 ? ",   -- keeps its comment\n" : ",\n";
    f.defaults += indent + name + " = \"" + key + "\"" + tail;
    f.own += indent + name + " = \"" + mine + "\"" + tail;
    ++n;
  };
  for (const auto& section : sections) {
    const std::string rule = "\t--------------------------------------------------\n";
    f.defaults += rule + "\t-- " + section + "\n" + rule;
    f.own += rule + "\t-- " + section + "\n" + rule;
    std::string stem;
    for (char c : section) stem += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 20; ++i) binding("\t", stem + "_" + std::to_string(i));
    if (section == "Common Commands") {
      f.defaults += "\tgrid_keys =\n\t{\n";
      f.own += "\tgrid_keys =\n\t{\n";
      for (int i = 1; i <= 12; ++i) binding("\t\t", "AB_key_" + std::to_string(i));
      f.defaults += "\t},\n";
      f.own += "\t},\n";
    }
  }
  f.defaults += "}\n";
  f.own += "}\n";
  return f;
}

TEST_F(Hotkeys, SavingKeepsEveryHandMadeUnbindingAndPunctuationKey) {
  const PlayerFiles f = player_files();
  ASSERT_GT(parse_keydefaults(f.defaults).size(), 300u);
  write_file(folder / "_keydefaults.lua", f.defaults);
  write_file(folder / "keydefaults.lua", f.own);
  // common_commands_2 is "F5" in both files; the player now moves it.
  const std::string before = "\tcommon_commands_2 = \"F5\",\n";
  ASSERT_NE(f.own.find(before), std::string::npos);
  auto result = save({{":common_commands_2", "J"}});
  ASSERT_TRUE(result.answer) << result.failure.value_or("");

  std::string want = f.own;
  want.replace(want.find(before), before.size(), "\tcommon_commands_2 = \"J\",\n");
  EXPECT_EQ(read_file(folder / "keydefaults.lua"),
            "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. Edit them there:\n"
            "-- the launcher rebuilds this file after game patches.\n" +
                want + "\n");
  // The page is shown what the game will use: every unbinding as the empty key.
  EXPECT_EQ(values(*get().answer), binding_map(parse_keydefaults(want)));
}

TEST_F(Hotkeys, UnknownKeyChangesNothing) {
  write_file(folder / "keydefaults.lua", "old");
  const auto before = files();
  EXPECT_EQ(save({{":attack", "Control+"}}).failure,
            ":attack: \"Control+\" is not a key the game knows");
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Hotkeys, FailedWriteLeavesFilesAndSettings) {
  app->settings.with([](Settings& s) { s.hotkeys = {{":move", "N"}}; });
  write_file(folder / "keydefaults.lua" / "blocker", "x");  // a folder that cannot be replaced
  const auto before = files();
  auto result = save({{":attack", "B"}});
  ASSERT_TRUE(result.failure);
  EXPECT_TRUE(result.failure->starts_with("keydefaults.lua: ")) << *result.failure;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}}));
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Hotkeys, ReadOnlyFolderLeavesFilesAndSettings) {
  app->settings.with([](Settings& s) { s.hotkeys = {{":move", "N"}}; });
  write_file(folder / "keydefaults.lua", "old");
  test::make_read_only(folder, home.base());
  const auto before = files();
  // The child works on its own copy of the program; it reports the answer and its settings.
  auto attempt = [this](std::function<test::CallResult()> command) {
    return [this, command] {
      const test::CallResult result = command();
      return result.failure.value_or("answered") + "|" + result.kind + "|" + json(saved()).dump();
    };
  };
  const std::string saving = test::in_unprivileged_child(attempt([this] {
    return save({{":attack", "B"}});
  }));
  const std::string switching = test::in_unprivileged_child(attempt([this] { return switch_grid(true); }));
  const std::string resetting = test::in_unprivileged_child(attempt([this] { return reset(); }));
  fs::permissions(folder, fs::perms::owner_all);
  // The system's refusal crosses as a disk failure the page words ("disk", EACCES).
  EXPECT_EQ(saving, "keydefaults.lua: Permission denied|disk|{\":move\":\"N\"}");
  EXPECT_EQ(switching, "configuration.lua: Permission denied|disk|{\":move\":\"N\"}");
  EXPECT_EQ(resetting, "keydefaults.lua: Permission denied|disk|{\":move\":\"N\"}");
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Hotkeys, RefusedWhileTheGameRuns) {
  app->settings.with([](Settings& s) { s.hotkeys = {{":move", "N"}}; });
  write_file(folder / "keydefaults.lua", "old");
  app->game_running = true;
  const auto before = files();
  for (const test::CallResult& refused : {save({{":attack", "B"}}), switch_grid(true), reset()}) {
    EXPECT_EQ(refused.failure, kBusy);
    EXPECT_EQ(refused.kind, "keys_busy");
  }
  // A start under way is the game's too: a key pressed then speaks of keys.
  app->game_running = false;
  const auto turn = app->game_starting.begin();
  const test::CallResult starting = save({{":attack", "B"}});
  EXPECT_EQ(starting.failure, kBusy);
  EXPECT_EQ(starting.kind, "keys_busy");
  app->game_starting.end(turn);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}}));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(get().answer);
}

TEST_F(Hotkeys, ResetClearsEverythingButTheGridSetting) {
  ASSERT_TRUE(save({{":move", "N"}}).answer);
  ASSERT_TRUE(switch_grid(true).answer);
  auto result = reset();
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(saved().empty());
  EXPECT_FALSE(fs::exists(folder / "keydefaults.lua"));
  EXPECT_FALSE((*result.answer)["custom"]);
  EXPECT_TRUE((*result.answer)["grid"]);
  for (const json& b : (*result.answer)["bindings"]) EXPECT_EQ(b["value"], b["default"]);
  EXPECT_NE(read_file(settings_file()).find("\"hotkeys\": {}"), std::string::npos);
}

TEST_F(Hotkeys, ResetThatCannotDeleteKeepsTheBindings) {
  app->settings.with([](Settings& s) { s.hotkeys = {{":move", "N"}}; });
  write_file(folder / "keydefaults.lua", "old");
  fs::remove(home.home() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(reset().failure, "Documents folder not found");
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}}));
}

// Quick presses: every save and reset is dispatched while the settings are held elsewhere, so
// none can run yet, and none holds up the dispatch. Once free, they land in the order pressed:
// each answer shows its own change, and the files and saved bindings end as the last left them.
TEST_F(Hotkeys, SavesAndResetsLandInTheOrderPressed) {
  std::mutex mutex;
  std::vector<std::size_t> settled;  // the presses, in the order their answers came
  struct InOrder : test::RecordingReply {
    InOrder(std::size_t press, std::mutex& m, std::vector<std::size_t>& order)
        : press(press), mutex(m), order(order) {}
    void resolve(const json& answer) override { note(); RecordingReply::resolve(answer); }
    void reject(const Failure& failure) override { note(); RecordingReply::reject(failure); }
    void note() {
      std::lock_guard lock(mutex);
      order.push_back(press);
    }
    std::size_t press;
    std::mutex& mutex;
    std::vector<std::size_t>& order;
  };
  struct Press {
    const char* command;
    json args;
    std::string move;  // ":move" in its answer
  };
  std::vector<Press> presses;
  for (const char* key : {"B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}) {
    presses.push_back({"hotkeys_save", {{"changes", {{":move", key}}}}, key});
  }
  presses.insert(presses.begin() + 4, {"hotkeys_reset", json::object(), "M"});
  presses.push_back({"hotkeys_grid", {{"grid", true}}, "K"});
  presses.push_back({"hotkeys_save", {{"changes", {{":move", "N"}}}}, "N"});

  std::vector<std::shared_ptr<InOrder>> replies;
  app->settings.with([&](Settings&) {
    for (std::size_t i = 0; i < presses.size(); ++i) {
      replies.push_back(std::make_shared<InOrder>(i, mutex, settled));
      Invocation call{presses[i].command, presses[i].args, replies.back()};
      ASSERT_TRUE(invoke_dispatch(app, call));
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(settled.empty());
  });
  for (std::size_t i = 0; i < presses.size(); ++i) {
    ASSERT_TRUE(replies[i]->wait(60)) << i;
    ASSERT_TRUE(replies[i]->answer()) << replies[i]->failure().value_or("");
    EXPECT_EQ(values(*replies[i]->answer())[":move"], presses[i].move) << i;
  }
  std::vector<std::size_t> pressed(presses.size());
  std::iota(pressed.begin(), pressed.end(), 0);
  EXPECT_EQ(settled, pressed);
  EXPECT_EQ(saved(), (Bindings{{":move", "N"}}));
  EXPECT_NE(read_file(folder / "keydefaults.lua").find("move = \"N\""), std::string::npos);
  EXPECT_EQ(read_file(folder / "configuration.lua"),
            test::hotkeys_fixture("configuration_grid_on.lua"));
}

// An answer that cannot be sent (the bridge throws while it settles the call) rejects that call
// with the command's name and why; the saves pressed after it still run and answer.
TEST_F(Hotkeys, AnAnswerThatThrowsDoesNotStopLaterSaves) {
  struct Unsendable : test::RecordingReply {
    void resolve(const json&) override { throw std::runtime_error("answer not sendable"); }
  };
  auto first = std::make_shared<Unsendable>();
  auto second = std::make_shared<test::RecordingReply>();
  Invocation one{"hotkeys_save", {{"changes", {{":move", "N"}}}}, first};
  Invocation two{"hotkeys_save", {{"changes", {{":attack", "B"}}}}, second};
  ASSERT_TRUE(invoke_dispatch(app, one));
  ASSERT_TRUE(invoke_dispatch(app, two));
  ASSERT_TRUE(first->wait(60));
  EXPECT_EQ(first->failure(), "hotkeys_save: answer not sendable");
  ASSERT_TRUE(second->wait(60));
  ASSERT_TRUE(second->answer()) << second->failure().value_or("");
  EXPECT_EQ(saved(), (Bindings{{":attack", "B"}, {":move", "N"}}));
}

// The save reads keydefaults.lua before it holds the settings; a file changed meanwhile (a
// game start's rebuild, a hand edit) is read again. The pause only makes the change likely to
// come after that first read: in either order the save ends the same.
TEST_F(Hotkeys, KeydefaultsChangedWhileTheSaveWaitsIsReadAgain) {
  ASSERT_TRUE(save({{":move", "N"}}).answer);
  auto reply = std::make_shared<test::RecordingReply>();
  app->settings.with([&](Settings&) {
    Invocation call{"hotkeys_save", {{"changes", {{":attack", "B"}}}}, reply};
    ASSERT_TRUE(invoke_dispatch(app, call));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(folder / "keydefaults.lua", "move = \"N\"\nretreat = \"Z\"\n");
  });
  ASSERT_TRUE(reply->wait(60));
  ASSERT_TRUE(reply->answer()) << reply->failure().value_or("");
  EXPECT_EQ(saved(), (Bindings{{":attack", "B"}, {":move", "N"}, {":retreat", "Z"}}));
  EXPECT_EQ(values(*reply->answer())[":retreat"], "Z");
}

// What the player sees is what the next save keeps: after a save, reading the panel and
// saving it again with no change writes the same keydefaults.lua and keeps the same saved
// bindings, whatever the game's defaults hold (braces in quoted keys, nested tables, CRLF,
// headers, a byte-order mark).
template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// A defaults file the game might write, or a broken one: headers (campaign ones too), grid
// blocks opened on their line or the next, nested tables, bindings whose keys are braces,
// braces in comments, two bindings on a line, blank lines; CRLF and a byte-order mark at times.
std::string generated_defaults(std::mt19937& rng) {
  const std::vector<std::string> names = {"attack", "move", "halt", "after", "AB_key_1",
                                          "AB_key_2", "UC_Row1_Col1", "letter_a"};
  const std::vector<std::string> keys = {"A", "Q", "W", "{", "}", "{{", "", "Control+A", ".", "F5",
                                         "Shift+}"};
  const std::vector<std::string> headers = {"-- Common Commands", "-- Ork Commands",
                                            "-- SP specific abilities", "-- Buildings",
                                            "-- System Commands", "-- Plain old letters",
                                            "-- { a table in a comment", "-- }"};
  const std::vector<std::string> indents = {"", "  ", "\t"};
  auto binding = [&] { return pick(rng, names) + " = \"" + pick(rng, keys) + "\""; };
  std::string text;
  const int lines = std::uniform_int_distribution<int>(1, 40)(rng);
  for (int i = 0; i < lines; ++i) {
    const std::string indent = pick(rng, indents);
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0: text += pick(rng, headers); break;
      case 1: text += "grid_keys = {"; break;
      case 2: text += "grid_keys =\n{"; break;
      case 3: text += indent + "sub = {"; break;
      case 4: text += indent + "},"; break;
      case 5: text += "}"; break;
      case 6: text += ""; break;
      case 7: text += indent + binding() + ", " + binding() + ","; break;
      case 8: text += indent + binding() + ", -- }"; break;
      default: text += indent + binding() + ","; break;
    }
    text += '\n';
  }
  if (std::bernoulli_distribution(0.3)(rng)) text.pop_back();  // no line feed at the end
  if (std::bernoulli_distribution(0.3)(rng)) text = test::with_crlf(text);
  if (std::bernoulli_distribution(0.1)(rng)) text = "\xEF\xBB\xBF" + text;
  return text;
}

struct Case {
  std::string what;
  std::string defaults;
  Bindings changes;  // the first save's
};

// Up to three of the answer's bindings moved to keys a key press gives, unbound, or set back
// to their default (of a key on two lines, the later line's).
Bindings generated_changes(std::mt19937& rng, const json& answer) {
  const std::vector<std::string> keys = {"A", "B", "Control+K", "F7", "Numpad3", ""};
  Bindings defaults;
  for (const json& b : answer["bindings"]) {
    defaults[b["scope"].get<std::string>() + ":" + b["name"].get<std::string>()] = b["default"];
  }
  Bindings changes;
  if (defaults.empty()) return changes;
  const int count = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < count; ++i) {
    auto it = std::next(defaults.begin(),
                        std::uniform_int_distribution<long>(0, static_cast<long>(defaults.size()) - 1)(rng));
    changes[it->first] = std::bernoulli_distribution(0.2)(rng) ? it->second : pick(rng, keys);
  }
  return changes;
}

struct HotkeysRoundTrip : Hotkeys {
  std::optional<std::string> keydefaults() const {
    if (!fs::exists(folder / "keydefaults.lua")) return std::nullopt;
    return read_file(folder / "keydefaults.lua");
  }

  // Starts from the defaults with no bindings of the player's, saves the case's changes, then
  // reads the panel and saves it unchanged: files, saved bindings and answers must agree.
  void check(const Case& c, const std::function<Bindings(const json&)>& changes_for) {
    SCOPED_TRACE(c.what + "\n_keydefaults.lua:\n" + c.defaults);
    test::write_file(folder / "_keydefaults.lua", c.defaults);
    test::write_file(folder / "configuration.lua", test::hotkeys_fixture("configuration_grid.lua"));
    fs::remove(folder / "keydefaults.lua");
    app->settings.with([](Settings& s) { s.hotkeys.clear(); });

    const auto shown = get();
    ASSERT_TRUE(shown.answer) << shown.failure.value_or("");
    const Bindings changes = changes_for(*shown.answer);
    const auto first = save(changes);
    ASSERT_TRUE(first.answer) << first.failure.value_or("") << "\nchanges: " << json(changes);
    const auto file = keydefaults();
    const Bindings kept = saved();
    const std::string configuration = test::read_file(folder / "configuration.lua");

    const auto again = get();
    ASSERT_TRUE(again.answer) << again.failure.value_or("");
    EXPECT_EQ(*again.answer, *first.answer) << "the panel shows what the save answered";
    const auto second = save(json::object());
    ASSERT_TRUE(second.answer) << second.failure.value_or("");
    EXPECT_EQ(keydefaults(), file) << "changes: " << json(changes);
    EXPECT_EQ(saved(), kept) << "changes: " << json(changes);
    EXPECT_EQ(test::read_file(folder / "configuration.lua"), configuration);
    EXPECT_EQ(*second.answer, *first.answer);
  }
};

TEST_F(HotkeysRoundTrip, ASaveWithNoChangeChangesNothing) {
  fs::remove(config_dir() / "settings.json");
  // The brace case: counted, the "{" key kept the grid block open in the defaults; in
  // keydefaults.lua the player's "A" replaced it, the block ended at the nested table's brace,
  // and the second save adopted ":after" = "W" as the player's own over its default "E".
  const std::vector<Case> named = {
      {"a brace key before a nested table in the grid block",
       "after = \"E\"\ngrid_keys = {\nAB_key_1 = \"{\",\nsub = {\n},\nafter = \"W\",\n}\n",
       {{"grid:AB_key_1", "A"}}},
      {"a closing brace key",
       "grid_keys = {\n  AB_key_1 = \"}\",\n  AB_key_2 = \"Q\",\n}\nafter = \"W\",\n",
       {{"grid:AB_key_1", "A"}}},
  };
  for (const Case& c : named) check(c, [&](const json&) { return c.changes; });

  for (unsigned seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(seed);
    const Case c{"generated file " + std::to_string(seed), generated_defaults(rng), {}};
    check(c, [&](const json& answer) { return generated_changes(rng, answer); });
    if (HasFatalFailure()) return;
  }
}

TEST_F(Hotkeys, ChangesMustBeAnObjectOfTexts) {
  const std::string refusal =
      "invalid args `changes` for command `hotkeys_save`: expected an object of strings";
  EXPECT_EQ(save(json::array()).failure, refusal);
  EXPECT_EQ(save({{":attack", 1}}).failure, refusal);
  EXPECT_EQ(call("hotkeys_grid", json::object()).failure,
            "invalid args `grid` for command `hotkeys_grid`: missing required key");
}

TEST(NextHotkeyDefault, SkipsFixedGroupsOnly) {
  const json bindings = json::parse(R"([
    {"scope":"","name":"a","default":"A","group":"system"},
    {"scope":"","name":"b","default":"B","group":"letters"},
    {"scope":"grid","name":"c","default":"C","group":"grid"},
    {"name":"d","group":7},
    {"scope":"","name":"e","default":"E","group":"campaign"},
    {"scope":1,"default":null}
  ])");
  std::vector<std::pair<std::string, std::string>> seen;
  std::size_t position = 0;
  while (auto next = next_hotkey_default(bindings, position)) {
    seen.emplace_back(next->key, next->default_text);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"grid:c", "C"}, {":d", ""}, {":", ""}}));
}

}  // namespace
}  // namespace obryn
