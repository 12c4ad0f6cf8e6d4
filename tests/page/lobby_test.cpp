// The Hotkeys panel, the Lobbies view and the Online block in the real web view, against the
// scripted back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/key_files.hpp"
#include "tests/page/hotkeys_fixture.hpp"
#include "tests/page/page_test.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// WebDriver key values.
const std::string kShift = "\xee\x80\x88";
const std::string kControl = "\xee\x80\x89";
const std::string kAlt = "\xee\x80\x8a";
const std::string kEscape = "\xee\x80\x8c";
const std::string kF5 = "\xee\x80\xb5";

json status() {
  return {{"lang", "en"},       {"busy", false},      {"game_running", false}, {"game_found", true},
          {"steam_found", true}, {"installed_version", "1.0.0"}, {"config", nullptr},
          {"config_loaded", false}, {"components", json::array()}, {"roomgate_dll", true},
          {"dismissed", json::array()}, {"costs", json::object()}};
}

json bindings() {
  json list = json::array();
  list.push_back(hotkey_binding("", "attack", "A", "A"));
  list.push_back(hotkey_binding("", "attackmelee", "A", "A"));
  list.push_back(hotkey_binding("", "halt", "H", "H"));
  list.push_back(hotkey_binding("", "repair", "E", "E"));
  for (const char* r : {"sm_repair_pvp", "ork_repair", "eld_repair", "tau_repair"})
    list.push_back(hotkey_binding("", r, "P", "P", r[0] == 's' ? "space_marines" : "orks", "Abilities"));
  for (int i = 1; i <= 7; ++i) list.push_back(hotkey_binding("grid", "AB_key_" + std::to_string(i), "Q", "Q"));
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 7; ++c)
      list.push_back(hotkey_binding("grid", "UC_Row" + std::to_string(r) + "_Col" + std::to_string(c),
                             std::string(1, "QWERTYU"[c - 1]), std::string(1, "QWERTYU"[c - 1])));
  list.push_back(hotkey_binding("", "observer_toggle", "F9", "F9", "observer", "Replays"));
  return list;
}

class LobbyScreens : public PageTest {
 protected:
  void start() {
    page().set_answer("get_status", status());
    page().set_answer("refresh", status());
    page().reload();
    ASSERT_TRUE(page().wait_until("return S !== null;"));
  }

  void openHotkeys(const json& answer) {
    page().set_answer("hotkeys_get", answer);
    start();
    page().click(".tab[data-view=settings]");
    page().click(".set-tab[data-set=hotkeys]");
    ASSERT_TRUE(page().wait_until("return !!document.querySelector('#hkMain .hk-key');"));
  }

  // Holds the keys down in order and lets them go in reverse, as a chord.
  void chord(const std::vector<std::string>& keys) {
    json actions = json::array();
    for (const auto& k : keys) actions.push_back({{"type", "keyDown"}, {"value", k}});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) actions.push_back({{"type", "keyUp"}, {"value", *it}});
    json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}};
    ASSERT_TRUE(page().session().command("POST", "/actions", body));
    (void)page().session().command("DELETE", "/actions");
  }

  // Waits for the next save and answers its changes.
  json nextSave(size_t before) {
    EXPECT_TRUE(page().wait_until("return document.querySelectorAll('.hk-key.wait').length === 0;"));
    test::eventually([&] { return page().calls("hotkeys_save").size() > before; }, std::chrono::seconds(60));
    auto saves = page().calls("hotkeys_save");
    if (saves.size() <= before) return nullptr;
    return saves[before]["args"];
  }
};

TEST_F(LobbyScreens, KeyCaptureSavesTheKeyTextOfTheChord) {
  const json answer = hotkeys_answer(bindings(), false);
  page().set_answer("hotkeys_save", answer);
  openHotkeys(answer);

  page().click("#hkMain .hk-key[data-key=':halt']");
  chord({kShift});
  EXPECT_EQ(page().element("#hkMain .hk-key.wait").text, "press a key…") << "Shift alone keeps waiting";
  chord({kShift, "q"});
  json args = nextSave(0);
  EXPECT_EQ(args, (json{{"changes", {{":halt", "Shift+Q"}}}}));

  page().click("#hkMain .hk-key[data-key=':halt']");
  chord({kAlt, kControl, kF5});
  args = nextSave(1);
  EXPECT_EQ(args["changes"], (json{{":halt", "Control+Alt+F5"}}));

  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({kEscape});
  ASSERT_TRUE(page().wait_until("return !document.querySelector('.hk-key.wait');"));
  page().settle_paint();
  EXPECT_EQ(page().calls("hotkeys_save").size(), 2u) << "Escape saves nothing";

  // Space and Enter are keys to bind, not clicks on the focused button.
  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({" "});
  args = nextSave(2);
  EXPECT_EQ(args["changes"], (json{{":halt", "Space"}}));
  page().settle_paint();
  EXPECT_TRUE(page().elements(".hk-key.wait").empty());

  // The repair row sets the global command and every race that shares the key.
  page().click("#hkMain .hk-key[data-key=':sm_repair_pvp']");
  page().press({"k"});
  args = nextSave(3);
  EXPECT_EQ(args["changes"], (json{{":repair", "K"}, {":sm_repair_pvp", "K"}, {":ork_repair", "K"},
                                  {":eld_repair", "K"}, {":tau_repair", "K"}}));
}

// A key pressed while the game starts: the refusal speaks of keys, the key waits marked as not
// saved, and the state line says to close the game until the start is over.
TEST_F(LobbyScreens, AKeySavedWhileTheGameStartsWaitsForTheGame) {
  page().set_failure("hotkeys_save", "keys_busy", json::object(),
                     "the game is running or starting: keys cannot be saved until it is closed");
  openHotkeys(hotkeys_answer(bindings(), true));
  page().push("game_starting", true);
  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({"j"});
  ASSERT_TRUE(page().wait_until("return !document.getElementById('hkSave').hidden;"));
  EXPECT_EQ(page().element("#toast").text, "The keys cannot be saved until the game is closed.");
  EXPECT_EQ(page().element("#hkState").text, "Not saved: close the game, then press Save");
  EXPECT_EQ(page().elements("#hkMain .hk-key.unsaved[data-key=':halt']").size(), 1u);
  page().resize(900, 600);
  EXPECT_LE(page().element("#hkState").box.bottom(), 600);
  page().screenshot("hotkeys-starting");
  page().push("game_starting", false);
  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('hkState').textContent === 'Not saved: press Save to try again';"));
}

TEST_F(LobbyScreens, RefusedSaveStaysMarkedAndClashesShowRed) {
  const json answer = hotkeys_answer(bindings(), true);
  page().set_failure("hotkeys_save", "keys_busy", json::object(),
                     "the game is running or starting: keys cannot be saved until it is closed");
  openHotkeys(answer);
  page().push("game_running", true);
  // attack and attackmelee share A by default: no mark.
  EXPECT_TRUE(page().elements(".hk-key.dup").empty());

  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({"a"});
  ASSERT_TRUE(page().wait_until("return !document.getElementById('hkSave').hidden;"));
  EXPECT_EQ(page().element("#hkState").text, "Not saved: close the game, then press Save");
  // The back end's refusal, worded by the page: it speaks of keys, and the key waits unsaved.
  EXPECT_EQ(page().element("#toast").text, "The keys cannot be saved until the game is closed.");
  EXPECT_EQ(page().element("#hkMain .hk-key[data-key=':halt']").text, "A");
  EXPECT_EQ(page().elements("#hkMain .hk-key.unsaved[data-key=':halt']").size(), 1u);
  EXPECT_EQ(page().elements("#hkMain .hk-key.dup").size(), 3u);
  // A building key on an ability's key is no clash; two rows on one key are.
  EXPECT_TRUE(page().elements("#hkGridBox .hk-key.dup").empty());

  page().run("document.querySelector('details.hk-all').open = true;");
  page().click(".hk-group[data-group=orks] .hk-ghead");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    auto save = page().element("#hkSave");
    EXPECT_TRUE(save.visible);
    EXPECT_LE(save.box.right(), size.width);
    // The state line stays in view below the long lists.
    auto state = page().element("#hkState");
    EXPECT_TRUE(state.visible);
    EXPECT_LE(state.box.bottom(), size.height) << size.width << "x" << size.height;
    EXPECT_LE(save.box.bottom(), size.height) << size.width << "x" << size.height;
    page().screenshot("hotkeys");
  }

  // A change of language redraws the panel's own texts.
  auto ru = status();
  ru["lang"] = "ru";
  ru["game_running"] = true;
  page().set_answer("get_status", ru);
  page().run("reload();");
  ASSERT_TRUE(page().wait_until("return document.documentElement.lang === 'ru';"));
  EXPECT_EQ(page().element("#hkMain .hk-row .hk-name").text, "Атака");
  EXPECT_EQ(page().element("#hkState").text, "Не сохранено: закройте игру и нажмите «Сохранить»");
  // Once the game has closed, only Save is left to press.
  ru["game_running"] = false;
  page().set_answer("refresh", ru);
  page().push("game_running", false);
  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('hkState').textContent === "
      "'Не сохранено: нажмите «Сохранить», чтобы попробовать снова';"))
      << page().element("#hkState").text;

  page().set_answer("hotkeys_save", answer);
  page().click("#hkSave");
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkSave').hidden;"));
  EXPECT_EQ(page().calls("hotkeys_save").back()["args"]["changes"], (json{{":halt", "A"}}));
  // Saved with a key used twice: the notice says both, and reads again in the language chosen.
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent.startsWith('Горячие');"));
  EXPECT_EQ(page().element("#toast").text,
            "Горячие клавиши сохранены — они заработают при следующем запуске игры. Одна клавиша дважды: A, H");
  page().set_answer("get_status", status());
  page().run("reload();");
  ASSERT_TRUE(page().wait_until("return document.documentElement.lang === 'en';"));
  EXPECT_EQ(page().element("#toast").text, "Hotkeys saved — they apply at the next game start. Same key twice: A, H");
}

// A key button left waiting must not take keys typed elsewhere: leaving the panel in any way
// ends the waiting without a change, and nothing is saved.
TEST_F(LobbyScreens, LeavingTheHotkeysPanelEndsTheWaiting) {
  const json answer = hotkeys_answer(bindings(), false);
  page().set_answer("hotkeys_save", answer);
  openHotkeys(answer);
  struct Row {
    const char* what;
    std::string leave;  // page script that leaves the panel
    std::string back;   // page script that comes back to it
  };
  const std::vector<Row> rows = {
      {"another settings panel", "document.querySelector('.set-tab[data-set=setMain]').click();",
       "document.querySelector('.set-tab[data-set=hotkeys]').click();"},
      {"another screen", "document.querySelector('.tab[data-view=home]').click();",
       "document.querySelector('.tab[data-view=settings]').click();"},
      {"the window hidden",
       "Object.defineProperty(document, 'hidden', { value: true, configurable: true });"
       "document.dispatchEvent(new Event('visibilitychange'));",
       "delete document.hidden; document.dispatchEvent(new Event('visibilitychange'));"},
  };
  for (const auto& row : rows) {
    page().click("#hkMain .hk-key[data-key=':halt']");
    ASSERT_EQ(page().element("#hkMain .hk-key.wait").text, "press a key…") << row.what;
    page().run(row.leave);
    if (std::string(row.what) == "another settings panel") {
      // The nickname field of the General panel gets what is typed into it.
      page().type("#diagName", "k");
      EXPECT_EQ(page().run("return document.getElementById('diagName').value;"), "k");
      page().run("document.getElementById('diagName').value = ''; document.getElementById('diagName').blur();");
    } else {
      page().press({"k"});
    }
    page().run(row.back);
    page().press({"j"});
    page().settle_paint();
    EXPECT_TRUE(page().calls("hotkeys_save").empty()) << row.what;
    EXPECT_TRUE(page().elements("#hotkeys .hk-key.wait").empty()) << row.what;
    EXPECT_EQ(page().element("#hkMain .hk-key[data-key=':halt']").text, "H") << row.what;
  }
}

// The back end refuses a defaults file larger than any key file: the panel says why in the
// player's language, and again in the next one after a switch.
TEST_F(LobbyScreens, OversizedKeyFileIsExplainedInThePlayersLanguage) {
  page().set_failure("hotkeys_get", std::string(kDefaultsTooLarge));
  auto de = status();
  de["lang"] = "de";
  page().set_answer("get_status", de);
  page().set_answer("refresh", de);
  page().reload();
  ASSERT_TRUE(page().wait_until("return S !== null;"));
  page().click(".tab[data-view=settings]");
  page().click(".set-tab[data-set=hotkeys]");
  ASSERT_TRUE(page().wait_until("return !!document.querySelector('#hkGridBox .note');"));
  EXPECT_EQ(page().element("#hkGridBox .note").text,
            "Die Datei _keydefaults.lua des Spiels ist größer, als eine Tastendatei sein kann "
            "(über 1 MiB), deshalb lässt der Launcher deine Hotkeys unangetastet.");
  // Nothing can be changed beside such a file: no control stays to press.
  for (const char* control : {"#hkGrid", ".hk-h", "#hkMain", "details.hk-all", "#hkSearch",
                              "#hkReset", "#hkSave", "#hkHow"}) {
    EXPECT_FALSE(page().element(control).visible) << control;
  }
  page().resize(900, 600);
  page().screenshot("hotkeys-oversized-de");

  auto ru = status();
  ru["lang"] = "ru";
  page().set_answer("get_status", ru);
  page().run("reload();");
  ASSERT_TRUE(page().wait_until("return document.documentElement.lang === 'ru';"));
  EXPECT_EQ(page().element("#hkGridBox .note").text,
            "Файл игры _keydefaults.lua больше, чем бывает файл клавиш (свыше 1 МиБ), поэтому "
            "лаунчер не трогает горячие клавиши.");
  page().resize(1600, 1000);
  page().screenshot("hotkeys-oversized-ru");
}

// Quick presses: the back end answers saves in the order sent, but should an earlier save's
// answer come after a later one's, the panel keeps the later bindings.
TEST_F(LobbyScreens, AnEarlierSaveAnsweringLateChangesNothing) {
  auto with_halt = [](const std::string& key) {
    json list = bindings();
    for (json& b : list) {
      if (b["name"] == "halt") b["value"] = key;
    }
    return hotkeys_answer(list, false);
  };
  openHotkeys(with_halt("H"));
  page().set_answer("hotkeys_save", with_halt("J"), {.hold = true});
  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({"j"});
  EXPECT_EQ(nextSave(0)["changes"], (json{{":halt", "J"}}));

  page().set_answer("hotkeys_save", with_halt("K"));
  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({"k"});
  EXPECT_EQ(nextSave(1)["changes"], (json{{":halt", "K"}}));
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkSave').hidden;"));
  EXPECT_EQ(page().element("#hkMain .hk-key[data-key=':halt']").text, "K");

  // The first save answers now, with what it saved.
  page().set_answer("hotkeys_save", with_halt("J"));
  EXPECT_EQ(page().release("hotkeys_save"), 1);
  page().settle_paint();
  EXPECT_EQ(page().element("#hkMain .hk-key[data-key=':halt']").text, "K");
  EXPECT_EQ(page().element("#hkState").text, "your changes: 1");
}

// The panel reads the key files at every opening and again when the game closes while it is
// open: what the game changed meanwhile is what it shows.
TEST_F(LobbyScreens, ThePanelReadsTheFilesAtEveryOpeningAndWhenTheGameCloses) {
  openHotkeys(hotkeys_answer(bindings(), true));
  EXPECT_TRUE(page().run("return document.getElementById('hkGrid').checked;"));
  EXPECT_EQ(page().calls("hotkeys_get").size(), 1u);

  // The game switched its grid keys off in its own options.
  page().set_answer("hotkeys_get", hotkeys_answer(bindings(), false));
  page().click(".set-tab[data-set=setMain]");
  page().click(".set-tab[data-set=hotkeys]");
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkGrid').checked === false;"));
  EXPECT_EQ(page().calls("hotkeys_get").size(), 2u);
  // Another screen and back: the panel is opened again.
  page().set_answer("hotkeys_get", hotkeys_answer(bindings(), true));
  page().click(".tab[data-view=home]");
  page().click(".tab[data-view=settings]");
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkGrid').checked === true;"));
  page().set_answer("hotkeys_get", hotkeys_answer(bindings(), false));
  page().click(".tab[data-view=settings]");
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkGrid').checked === false;"));
  EXPECT_EQ(page().calls("hotkeys_get").size(), 4u);

  json list = bindings();
  for (json& b : list) {
    if (b["name"] == "halt") b["value"] = "J";
  }
  page().set_answer("hotkeys_get", hotkeys_answer(list, true));
  page().push("game_running", true);
  page().push("game_running", false);
  ASSERT_TRUE(page().wait_until(
      "return document.querySelector(\"#hkMain .hk-key[data-key=':halt']\").textContent === 'J';"));
  EXPECT_TRUE(page().run("return document.getElementById('hkGrid').checked;"));
  EXPECT_EQ(page().calls("hotkeys_get").size(), 5u);

  // A key bound now carries no grid choice.
  page().set_answer("hotkeys_save", hotkeys_answer(list, true));
  page().click("#hkMain .hk-key[data-key=':attack']");
  page().press({"k"});
  EXPECT_EQ(nextSave(0), (json{{"changes", {{":attack", "K"}}}}));
  EXPECT_TRUE(page().calls("hotkeys_grid").empty());
}

// A configuration.lua the launcher cannot be sure of: the switch shows neither on nor off but
// unknown, with the reason in the player's language, and a press is refused with that reason
// and leaves it unknown.
TEST_F(LobbyScreens, ASwitchInDoubtShowsAsUnknown) {
  const std::string by_name(key_refusal::kValueByName);
  json answer = hotkeys_answer(bindings(), false);
  answer["grid_doubt"] = by_name;
  page().set_failure("hotkeys_grid", by_name);
  openHotkeys(answer);
  EXPECT_EQ(page().run("return document.getElementById('hkGrid').indeterminate;"), true);
  const auto why = page().element("#hkGridDoubt");
  EXPECT_TRUE(why.visible);
  EXPECT_EQ(why.text,
            "unknown: configuration.lua: a value there is given by a name, so the launcher cannot "
            "tell the gridkeys setting for certain and leaves the file alone.");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("hotkeys-switch-unknown");
  }
  page().click("#hkGrid");
  ASSERT_TRUE(page().wait_until("return document.querySelector('#toast.err') !== null;"));
  EXPECT_EQ(page().element("#toast").text,
            "configuration.lua: a value there is given by a name, so the launcher cannot tell the "
            "gridkeys setting for certain and leaves the file alone.");
  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('hkGrid').indeterminate === true && "
      "document.getElementById('hkGrid').checked === false;"));
  // A certain answer shows the switch again.
  page().set_answer("hotkeys_get", hotkeys_answer(bindings(), true));
  page().run("hkLoad();");
  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('hkGrid').checked === true && "
      "!document.getElementById('hkGrid').indeterminate && "
      "document.getElementById('hkGridDoubt').hidden;"));
}

// The grid switch is saved on its own. Refused, it goes back to what configuration.lua holds,
// the refusal is worded in the player's language, and a key bound afterwards is saved.
TEST_F(LobbyScreens, ARefusedSwitchGoesBackAndBlocksNoKeySave) {
  const std::string twice =
      "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone";
  const json answer = hotkeys_answer(bindings(), false);
  page().set_failure("hotkeys_grid", twice);
  page().set_answer("hotkeys_save", answer);
  openHotkeys(answer);
  page().click("#hkGrid");
  ASSERT_TRUE(page().wait_until("return document.querySelector('#toast.err') !== null;"));
  ASSERT_EQ(page().calls("hotkeys_grid").size(), 1u);
  EXPECT_EQ(page().calls("hotkeys_grid")[0]["args"], (json{{"grid", true}}));
  ASSERT_TRUE(page().wait_until("return document.getElementById('hkGrid').checked === false;"));
  EXPECT_EQ(page().element("#toast").text,
            "configuration.lua sets gridkeys in more than one place, so the launcher leaves the file alone.");
  EXPECT_TRUE(page().element("#hkState").text.empty()) << page().element("#hkState").text;

  page().click("#hkMain .hk-key[data-key=':halt']");
  page().press({"j"});
  EXPECT_EQ(nextSave(0), (json{{"changes", {{":halt", "J"}}}}));
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent.startsWith('Hotkeys saved');"));
  EXPECT_FALSE(page().element("#hkSave").visible);

  struct Language {
    const char* lang;
    const char* refusal;  // the switch's refusal, as the player reads it
  };
  const Language languages[] = {
      {"ru", "В configuration.lua настройка gridkeys задана в нескольких местах, поэтому лаунчер не трогает файл."},
      {"de", "configuration.lua setzt gridkeys an mehr als einer Stelle, deshalb lässt der Launcher die Datei unangetastet."},
      {"es", "configuration.lua define gridkeys en más de un sitio, así que el launcher no toca el archivo."},
      {"fr", "configuration.lua définit gridkeys à plusieurs endroits, le launcher ne touche donc pas au fichier."},
  };
  // A key save refused for a reason of the files: the state line says which, in every language.
  page().set_failure("hotkeys_save", std::string(key_refusal::kNotWrittenYet));
  for (const Language& language : languages) {
    SCOPED_TRACE(language.lang);
    auto st = status();
    st["lang"] = language.lang;
    page().set_answer("get_status", st);
    page().run("reload();");
    ASSERT_TRUE(page().wait_until("return document.documentElement.lang === arguments[0];", 60000,
                                  json::array({language.lang})));
    page().run("document.getElementById('toast').hidden = true;");
    page().click("#hkGrid");
    ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden;"));
    EXPECT_EQ(page().element("#toast").text, language.refusal);
    ASSERT_TRUE(page().wait_until("return document.getElementById('hkGrid').checked === false;"));
    page().click("#hkMain .hk-key[data-key=':halt']");
    page().press({"k"});
    ASSERT_TRUE(page().wait_until("return !document.getElementById('hkSave').hidden;"));
    const std::string state = page().element("#hkState").text;
    EXPECT_EQ(state.find("the game has not written"), std::string::npos) << state;
    for (const auto& screen : screen_sizes) {
      page().resize(screen.width, screen.height);
      page().screenshot(std::string("hotkeys-switch-refused-") + language.lang);
    }
    // Every refusal of the launcher's own about the key files is worded, not passed on.
    for (const std::string_view text : key_refusal::kAll) {
      const json worded = page().run("return hkWhy(arguments[0]);", json::array({text}));
      EXPECT_NE(worded, json(text)) << text;
    }
    // A key the game does not know crosses as its binding and text, worded by the page.
    const json unknown = page().run(
        "return hkWhy(arguments[0]);",
        json::array({{{"kind", "unknown_key"}, {"key", ":attack"}, {"value", "Control+"},
                      {"text", ":attack: \"Control+\" is not a key the game knows"}}}));
    EXPECT_EQ(unknown.get<std::string>().find("is not a key"), std::string::npos) << unknown;
  }
}

json rooms() {
  json pl = json::array({{{"name", "Host<b>"}, {"steam", "1"}, {"country", "de"}, {"race", "orks"}, {"host", true}},
                         {{"name", "Two"}, {"team", 1}, {"race", "eldar"}, {"hero", 1}},
                         {{"name", "Eye"}, {"team", 2}}});
  return {{"host", "http://127.0.0.1:9"},
          {"rooms", json::array({
                        {{"id", "17"}, {"name", "Open mod room"}, {"game", "obryn"}, {"mode", "2v2"},
                         {"map", "4p_quest_triumph"}, {"players", pl}, {"observers", 3}, {"minimap", "m/x.jpg"}},
                        {{"id", 18}, {"name", "Locked"}, {"game", "obryn"}, {"password", true}, {"map", "6p_coast"}},
                        {{"id", 19}, {"name", "Full"}, {"game", "obryn"}, {"free", 0}, {"cap", 2}},
                        {{"id", 20}, {"name", std::string(80, 'W')}, {"game", "vanilla"}, {"map", "2p_fear"}},
                        {{"id", 21}, {"name", ""}, {"game", "other"}},
                    })}};
}

TEST_F(LobbyScreens, LobbiesCardsJoinAndTheReadingFollowsTheTab) {
  page().set_answer("rooms_live", rooms());
  page().set_answer("room_join", {{"running", true}, {"front", false}});
  start();
  // Timers of the page run on the test's command from here on.
  page().run(R"JS(
    window.__ticks = [];
    CLOCK.every = (fn, ms) => { window.__ticks.push({ fn, ms, live: true }); return window.__ticks.length; };
    CLOCK.cancel = (id) => { const t = window.__ticks[id - 1]; if (t) t.live = false; };
  )JS");
  page().clear_calls();
  page().click(".tab[data-view=rooms]");
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#roomsList .room').length === 5;"));
  EXPECT_EQ(page().calls("rooms_live").size(), 1u);
  EXPECT_EQ(page().element("#roomsN").text, "5");
  EXPECT_EQ(page().elements(".rjoin").size(), 1u);
  EXPECT_EQ(page().element(".room .rmap").text, "quest triumph · 3/4");
  EXPECT_EQ(page().element(".room .robs").text, " Eye +2");
  EXPECT_EQ(page().element(".room .rp.host .rname").text, "Host<b>");
  // Pictures that cannot load fall back to the race picture, once.
  EXPECT_TRUE(page().wait_until(
      "const p = [...document.querySelectorAll('.rpic[data-fb]')];"
      "return p.length === 2 && p.every((i) => i.src === i.dataset.fb && i.classList.contains('gone'));"));
  EXPECT_FALSE(page().element("img.rpic[src*='heroes']").exists);
  // The lock of a locked lobby is drawn by the page, not taken from a font.
  EXPECT_EQ(page().elements(".rhead .tag.lock svg").size(), 1u);
  EXPECT_EQ(page().element(".rhead .tag.lock").text, "");

  EXPECT_EQ(page().run("return window.__ticks.filter((t) => t.live).map((t) => t.ms);"), json::array({15000}));
  page().run("window.__ticks.find((t) => t.live).fn();");
  test::eventually([&] { return page().calls("rooms_live").size() >= 2; }, std::chrono::seconds(60));
  EXPECT_EQ(page().calls("rooms_live").size(), 2u);
  // While the window is hidden the ticks read nothing.
  page().run(R"JS(
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    window.__ticks.find((t) => t.live).fn();
    delete document.hidden;
  )JS");
  page().settle_paint();
  EXPECT_EQ(page().calls("rooms_live").size(), 2u);

  page().click("#roomsList .rjoin");
  page().click("#roomsList .rjoin");
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent !== '';"));
  auto joins = page().calls("room_join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]["args"], (json{{"id", 17}, {"name", "Open mod room"}}));
  EXPECT_EQ(page().element("#toast").text, "The game is running: switch to it, the join starts there");
  EXPECT_TRUE(page().run("return document.querySelector('.rjoin').disabled;").get<bool>());
  EXPECT_TRUE(page().wait_until("return !document.querySelector('.rjoin').disabled;"));
  // With the game not running, Join starts Play as a click on it would, and the join's notice
  // is the one the player reads: Play's own does not replace it.
  page().set_answer("room_join", {{"running", false}});
  page().set_answer("play", {{"loader", false}, {"off", json::array()}}, {.hold = true});
  page().run("document.querySelector('#roomsList .room').dataset.mark = 'drawn';");
  page().click("#roomsList .rjoin");
  EXPECT_TRUE(test::eventually([&] { return !page().calls("play").empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(page().calls("play").size(), 1u);
  // Play's answer is held until here; the release is answered after the page has taken it, so
  // Play's own notice, had it drawn one, is there by now.
  EXPECT_EQ(page().release("play"), 1);
  page().settle_paint();
  EXPECT_EQ(page().element("#toast").text, "Starting the game and joining Open mod room...");
  // Play's fresh status record redraws the window but not the room list, and a second Join
  // within the pause sends nothing.
  EXPECT_TRUE(page().element("#roomsList .room[data-mark=drawn]").exists);
  page().click("#roomsList .rjoin");
  page().settle_paint();
  EXPECT_EQ(page().calls("room_join").size(), 2u);
  // A record that takes the room-join add-on away takes Join away at once, and back.
  json no_gate = status();
  no_gate["roomgate_dll"] = false;
  page().set_answer("get_status", no_gate);
  page().run("reload();");
  EXPECT_TRUE(page().wait_until("return !document.querySelector('#roomsList .rjoin');"));
  page().set_answer("get_status", status());
  page().run("reload();");
  EXPECT_TRUE(page().wait_until("return !!document.querySelector('#roomsList .rjoin');"));

  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    for (const auto& card : page().elements("#roomsList .room")) EXPECT_LE(card.box.right(), size.width);
    page().screenshot("lobbies");
  }

  page().click(".tab[data-view=home]");
  EXPECT_EQ(page().run("return window.__ticks.filter((t) => t.live).length;"), 0);
  EXPECT_TRUE(page().element("#rooms").exists);
  EXPECT_FALSE(page().element("#rooms").visible);
  page().click(".tab[data-view=rooms]");
  test::eventually([&] { return page().calls("rooms_live").size() >= 3; }, std::chrono::seconds(60));
  EXPECT_EQ(page().calls("rooms_live").size(), 3u) << "coming back reads at once";
}

json onlineAnswer() {
  return {{"online", json::array({{{"steam", "10"}, {"name", "Searcher"}},
                                  {{"steam", "11"}, {"name", "Zed"}, {"rating", 1612.4}, {"state", "game"}},
                                  {{"steam", "12"}, {"name", "Amy"}}})}};
}

TEST_F(LobbyScreens, OnlineBlockFromTheFallbackPairAndOneRedrawPerBurst) {
  // Without "users" the live answer does not count, and the same fixture serves "online".
  page().set_answer("c_api", onlineAnswer());
  page().set_answer("mm_live", {{"host", "http://127.0.0.1:9"},
                                {"searching", json::array({{{"steam", "10"}, {"mode", "1v1"}, {"race", "orks"}}})},
                                {"matches", json::array({{{"id", 1}, {"mode", "1v1"}, {"map", "2p_fear_tree"},
                                                          {"state", "playing"}, {"since", 185},
                                                          {"team1", json::array({{{"steam", "20"}, {"race", "eldar"}}})},
                                                          {"team2", json::array({{{"steam", "21"}}})},
                                                          {"watchers", json::array({"22"})}}})}});
  start();
  page().run("liveSnapshot().then(onLive);");
  ASSERT_TRUE(page().wait_until("return !!document.querySelector('#onGroups .on-grp');"));
  EXPECT_EQ(page().element("#onTotal").text, "6");
  EXPECT_EQ(page().element(".on-grp.look .on-who").text, "Searcher");
  auto names = page().elements(".on-grp.launcher .on-who");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].text, "Amy");
  EXPECT_EQ(page().element(".on-grp.launcher .on-rt").text, "—");
  EXPECT_EQ(page().element(".on-match .on-st").text, "Playing · 3 min");
  EXPECT_EQ(page().element(".on-match .on-map").text, "fear tree");
  EXPECT_TRUE(page().element("#onLadder").visible);
  // A name opens the player menu.
  page().click(".on-grp.launcher .on-who");
  ASSERT_TRUE(page().wait_until("return !document.getElementById('pop').hidden;"));
  EXPECT_EQ(page().elements("#pop button").size(), 2u) << "statistics and the Steam profile";
  page().press({kEscape});
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    EXPECT_LE(page().element("#onBox").box.right(), size.width);
    page().screenshot("online");
  }

  page().run(R"JS(
    window.__draws = 0;
    const draw = onRender;
    window.onRender = () => { window.__draws++; draw(); };
    for (let i = 0; i < 10; i++) onEvent('presence', { steam: 'x' + i, group: 'launcher', state: 'menu' });
  )JS");
  ASSERT_TRUE(page().wait_until("return window.__draws > 0;"));
  page().run("return new Promise((r) => setTimeout(r, 700));");
  EXPECT_EQ(page().run("return window.__draws;"), 1);
  EXPECT_EQ(page().elements(".on-grp.launcher .on-who").size(), 12u);

  // Folding survives a reload of the page.
  page().click(".on-grp.look .on-gh");
  page().reload();
  ASSERT_TRUE(page().wait_until("return S !== null;"));
  page().run("liveSnapshot().then(onLive);");
  ASSERT_TRUE(page().wait_until("return !!document.querySelector('#onGroups .on-grp.look');"));
  EXPECT_TRUE(page().elements(".on-grp.look .on-who").empty());
  EXPECT_FALSE(page().elements(".on-grp.launcher .on-who").empty());
}

// The service's Online list: everyone in the launcher, named.
json liveWith(int from, int count) {
  json users = json::object();
  json launcher = json::array();
  for (int i = from; i < from + count; ++i) {
    users[std::to_string(i)] = {{"name", "P" + std::to_string(i)}};
    launcher.push_back({{"steam", std::to_string(i)}, {"state", "menu"}});
  }
  return {{"users", users}, {"searching", json::array()}, {"ingame", json::array()}, {"launcher", launcher}};
}

// More presence changes arrive at once than the launcher keeps waiting for the page: the oldest
// are dropped, and the block must not go on showing the players they took away.
TEST_F(LobbyScreens, OnlineBlockEndsAsTheServiceListAfterAFloodOfChanges) {
  page().set_answer("c_api", liveWith(1, 100));
  start();
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('.on-grp.launcher .on-who').length === 100;"));
  const auto live_reads = [&] {
    std::size_t n = 0;
    for (const auto& call : page().calls("c_api")) n += call["args"].value("path", "") == "live";
    return n;
  };
  const std::size_t reads = live_reads();

  // The hundred leave, then five hundred others come: six hundred changes in one burst.
  json flood = json::array();
  for (int i = 1; i <= 100; ++i) flood.push_back({{"e", "presence"}, {"d", {{"steam", std::to_string(i)}, {"group", "gone"}}}});
  for (int i = 1000; i < 1500; ++i)
    flood.push_back({{"e", "presence"}, {"d", {{"steam", std::to_string(i)}, {"group", "launcher"}, {"state", "menu"}}}});
  page().set_answer("c_api", liveWith(1000, 500));
  page().push_all("c_ev", flood);

  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('onTotal').textContent === '500' && "
      "document.querySelector('.on-grp.launcher .on-who').textContent === 'P1000';"))
      << page().element("#onTotal").text;
  EXPECT_EQ(live_reads(), reads + 1);
  const auto names = page().elements(".on-grp.launcher .on-who");
  ASSERT_EQ(names.size(), 500u);
  EXPECT_EQ(names.back().text, "P1499");
}

// The snapshot read again after dropped changes answers late: what changed while it was out
// stays over it.
TEST_F(LobbyScreens, OnlineReadAgainKeepsAChangeThatArrivedDuringIt) {
  page().set_answer("c_api", liveWith(1, 3));
  start();
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('.on-grp.launcher .on-who').length === 3;"));
  page().clear_calls();
  // The service read its lists before player 9 came.
  page().set_answer("c_api", liveWith(1, 3), {.hold = true});
  page().push("events_lost", json::array({json::array({"c_ev", "presence"})}));
  ASSERT_TRUE(page().wait_until("return ON.since !== null;"));
  page().push("c_ev", {{"e", "user"}, {"d", {{"steam", "9"}, {"name", "Late"}}}});
  page().push("c_ev", {{"e", "presence"}, {"d", {{"steam", "9"}, {"group", "launcher"}, {"state", "menu"}}}});
  page().push("c_ev", {{"e", "presence"}, {"d", {{"steam", "2"}, {"group", "gone"}}}});
  EXPECT_GE(page().release("c_api"), 1);
  ASSERT_TRUE(page().wait_until("return ON.since === null;"));
  ASSERT_TRUE(page().wait_until(
      "return Array.from(document.querySelectorAll('.on-grp.launcher .on-who'), (e) => e.textContent).join() === 'Late,P1,P3';"))
      << page().element("#onGroups").text;
  EXPECT_EQ(page().element("#onTotal").text, "3");
}

}  // namespace
}  // namespace obryn::test
