// The home screen and the main road as the player sees them: status records drawn into the
// window, a job's events drawn into the footer, Play and the add-on switches calling the back
// end in the right order.
#include <gtest/gtest.h>

#include <map>

#include <string>
#include <vector>

#include "app/game/game_dir.hpp"
#include "core/proc/game_process.hpp"
#include "tests/page/page_test.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

json channel(const char* id, const char* name, const char* version) {
  return {{"id", id}, {"name", name}, {"version", version}};
}

json relay(const std::string& installed, bool enabled = true) {
  return {{"id", "relay"},         {"name", "Relay (game server)"}, {"description", "Carries games"},
          {"latest", "2.0"},       {"installed", installed},        {"enabled", enabled},
          {"home", true},          {"category", "network"},         {"conflicts", json::array()},
          {"options", json::array()}};
}

// An installed game on the main channel with every add-on in line.
json installed_record() {
  return {
      {"busy", false},
      {"game_running", false},
      {"game_found", true},
      {"steam_found", true},
      {"game_dir", "/games/DOW2"},
      {"installed_version", "1.3.0"},
      {"installed_channel", "main"},
      {"channel", "main"},
      {"main_channel", "main"},
      {"config_loaded", true},
      {"lang", "en"},
      {"last_error", ""},
      {"launcher_version", "1.4.7"},
      {"os", "linux"},
      {"dismissed", json::array()},
      {"old_copies", json::array()},
      {"costs", {{"1.3.0", 0}}},
      {"release_news", json::array()},
      {"components", json::array({relay("2.0")})},
      {"config",
       {{"channels", json::array({channel("main", "Obryn 1.3", "1.3.0"), channel("beta", "Beta", "1.4.0")})},
        {"components", json::array({{{"id", "relay"}, {"version", "2.0"}}})},
        {"links", json::array({{{"title", "Discord"}, {"url", "https://discord.gg/x"}}})}}},
  };
}

class HomeScreenTest : public PageTest {
 protected:
  // Boots the page again with `record` as the answer of get_status and of refresh (or
  // `refreshed` for refresh, so that the start-up refresh does not sync by itself).
  void boot(const json& record, const json& refreshed = nullptr) {
    page().set_answer("get_status", record);
    page().set_answer("refresh", refreshed.is_null() ? record : refreshed);
    page().reload();
    ASSERT_TRUE(page().wait_until("return S !== null && document.getElementById('play').textContent !== ''"));
    page().settle_paint();
  }

  // Boots the installed game in `language` in the smallest window. Notices then stay on screen
  // while they are looked at.
  void boot_in(const char* language) {
    page().resize(900, 600);
    json record = installed_record();
    record["lang"] = language;
    boot(record);
    if (!HasFatalFailure()) page().run("CLOCK.later = () => 0;");
  }

  json footer() {
    return page().run(R"JS(
      const play = document.getElementById('play');
      const shown = (id) => { const e = document.getElementById(id); return !e.hidden && e.offsetParent !== null; };
      return { play: play.textContent, install: play.classList.contains('install'), enabled: !play.disabled,
               cancel: shown('cancel'), offer: shown('updBox'), setup: shown('setup'), addons: shown('compBox'),
               status: document.getElementById('statusText').textContent,
               meta: document.getElementById('statusMeta').textContent,
               bar: shown('bar'), fill: document.getElementById('barFill').style.width,
               links: shown('footLinks') };
    )JS");
  }

  // The flow's commands once `last`, its last call, has been answered and the page has taken
  // the answer. The test holds `last` before the flow starts; this waits for the call, lets it
  // go and reads the log only then: the release is answered after the held call, so whatever
  // the page calls on that answer is already in the log, and a stray call is caught without
  // waiting for a time.
  std::vector<std::string> commands_once_answered(const std::string& last) {
    EXPECT_TRUE(test::eventually([&] { return !page().calls(last).empty(); }, std::chrono::seconds(60)))
        << last << " never came: " << testing::PrintToString(commands());
    EXPECT_EQ(page().release(last), 1) << last;
    page().settle_paint();
    return commands();
  }

  // The home flow's calls, in order; the chats and the Online block keep their own timers and
  // event handlers (sign-in, chat and live-list reads), which are not the flow's concern here.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& c : page().calls()) {
      const std::string cmd = c["cmd"];
      if (cmd.starts_with("c_") || cmd.starts_with("fb_") || cmd.ends_with("_live")) continue;
      out.push_back(cmd);
    }
    return out;
  }
};

TEST_F(HomeScreenTest, StatusRecordsDecidePlayAndWhatShowsBesideIt) {
  struct Row {
    const char* what;
    json change;
    json want;
  };
  const std::vector<Row> rows = {
      {"in line", json::object(),
       {{"play", "Play"}, {"install", false}, {"enabled", true}, {"cancel", false}, {"offer", false},
        {"status", ""}, {"links", true}}},
      {"job running", {{"busy", true}},
       {{"play", "Updating…"}, {"install", true}, {"enabled", false}, {"cancel", true}}},
      {"game running, newer version", {{"game_running", true}, {"installed_version", "1.2.0"}},
       {{"play", "Game is running"}, {"install", false}, {"enabled", false}, {"offer", false}}},
      {"newer version offered, Play stays", {{"installed_version", "1.2.0"}, {"costs", {{"1.3.0", 48200000}}}},
       {{"play", "Play"}, {"enabled", true}, {"offer", true}}},
      {"no game folder",
       {{"game_found", false}, {"game_dir", nullptr}, {"installed_version", ""}, {"steam_found", false}},
       {{"play", "Play"}, {"enabled", false}, {"setup", true}}},
      {"nothing installed", {{"installed_version", ""}, {"installed_channel", ""}},
       {{"play", "Install Obryn"}, {"install", true}, {"enabled", true}}},
      {"nothing installed, no catalogue",
       {{"installed_version", ""}, {"config", nullptr}, {"config_loaded", false}, {"components", json::array()}},
       {{"play", "Install Obryn"}, {"enabled", false}, {"status", "Connecting to the update server…"}}},
      {"last error with a catalogue", {{"last_error", "Network: mirror down"}},
       {{"status", "Network: mirror down"}, {"meta", "/games/DOW2"}, {"links", false}}},
  };
  for (const auto& row : rows) {
    json record = installed_record();
    record.merge_patch(row.change);
    boot(record);
    if (HasFatalFailure()) return;
    const json got = footer();
    for (const auto& [key, value] : row.want.items()) EXPECT_EQ(got[key], value) << row.what << ": " << key;
  }
  json record = installed_record();
  record["installed_version"] = "1.2.0";
  record["costs"] = {{"1.3.0", 48200000}};
  boot(record);
  EXPECT_EQ(page().element("#updText").text, "Switch to Obryn 1.3 — download the changesup to 48.2 MB");
  json none = installed_record();
  none.merge_patch({{"game_found", false}, {"steam_found", false}, {"installed_version", ""}});
  boot(none);
  EXPECT_EQ(page().element("#setup").text.find("Dawn of War II: Retribution not found"), 0u);
  EXPECT_NE(page().element("#setup").text.find("Install Steam"), std::string::npos);
}

// A player whose game is not found points the launcher at it in any window: the box's buttons
// take real clicks (a click the driver finds covered fails the step).
TEST_F(HomeScreenTest, GameNotFoundBoxTakesRealClicksAtEverySize) {
  // With an announcement above and a chat full of messages below, as a player meets it.
  json none = installed_record();
  none.merge_patch({{"game_found", false}, {"steam_found", false}, {"installed_version", ""}});
  none["config"]["announcements"] = {{{"id", "cup"}, {"text", "Tournament on Saturday"}, {"style", "accent"}}};
  json msgs = json::array();
  for (int i = 1; i <= 12; ++i)
    msgs.push_back({{"id", i}, {"room", "all"}, {"steam", "7656" + std::to_string(i)}, {"name", "Vex"},
                    {"avatar", ""}, {"text", "Anyone for a 2v2 tonight?"}, {"ts", 1700000000 + i * 60}});
  page().set_answer("c_status", {{"signed_in", false}, {"configured", true}});
  page().set_answer("c_api", {{"ok", true}, {"msgs", msgs}});
  page().set_answer("pick_game_dir", none);
  boot(none);
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 12;"));
  if (HasFatalFailure()) return;
  EXPECT_EQ(page().element("#setup .btns .btn:nth-child(3)").text, "Browse…");
  EXPECT_EQ(page().element("#setup .btns .btn:nth-child(4)").text, "Search again");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("home-not-found");
    page().clear_calls();
    page().click("#setup .btns .btn:nth-child(3)");
    page().click("#setup .btns .btn:nth-child(4)");
    test::eventually([&] { return !page().calls("get_status").empty(); }, std::chrono::seconds(60));
    EXPECT_EQ(page().calls("pick_game_dir").size(), 1u) << size.width << "x" << size.height;
    EXPECT_EQ(page().calls("get_status").size(), 1u) << size.width << "x" << size.height;
  }
}

TEST_F(HomeScreenTest, NewsMergedNewestFirstAndEventsOfTheNextTwoWeeks) {
  json record = installed_record();
  record["config"]["news"] = {
      {{"date", "2026-03-01"}, {"title", "Launcher 1.4.8 is out"}, {"text", "post"}},
      {{"date", "2026-03-05"}, {"title", "Patch 1.3.9"}, {"text", "a"}},
      {{"date", "2026-03-05"}, {"title", "Patch 1.3.16"}, {"text", "b"}},
  };
  record["release_news"] = {
      {{"kind", "launcher"}, {"version", "1.4.8"}, {"title", "v1.4.8"}, {"date", "2026-03-01"}, {"items", {"x"}}},
      {{"kind", "patches"}, {"version", "2.1"}, {"title", "p"}, {"date", "2026-03-07"}, {"items", {"y"}}},
  };
  // A fixed clock: 2026-03-10 12:00 UTC.
  const double now = 1773144000000.0;
  auto at = [&](double minutes) {
    return page().run("return new Date(arguments[0]).toISOString();", {now + minutes * 60000});
  };
  record["config"]["events"] = {
      {{"title", "Cup final"}, {"start", at(90)}},
      {{"title", "Old show"}, {"start", at(-180)}},
      {{"title", "Weekly"}, {"start", at(-180)}, {"end", at(1440)}},
      {{"title", "Far away"}, {"start", at(60 * 24 * 15)}},
  };
  boot(record);
  if (HasFatalFailure()) return;
  page().run("CLOCK.now = () => arguments[0]; render();", {now});
  std::vector<std::string> titles;
  for (const auto& e : page().elements("#news .news-title")) titles.push_back(e.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Add-ons 2.1", "Patch 1.3.16", "Patch 1.3.9", "Launcher 1.4.8 is out"}));

  EXPECT_TRUE(page().element("#evBox").visible);
  std::vector<std::string> cards;
  for (const auto& e : page().elements("#evBox .ev-title")) cards.push_back(e.text);
  EXPECT_EQ(cards, (std::vector<std::string>{"Weekly", "Cup final"}));
  std::vector<std::string> tags;
  for (const auto& e : page().elements("#evBox .ev-tag")) tags.push_back(e.text);
  EXPECT_EQ(tags, (std::vector<std::string>{"on now", "in 2 h"}));
  EXPECT_EQ(page().element("#evBox .ev-pos").text, "1 / 2");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("home");
  }
}

TEST_F(HomeScreenTest, AnnouncementsShowThroughTheirLastDayAndCloseForGood) {
  json record = installed_record();
  record["dismissed"] = {"closed"};
  record["config"]["announcements"] = {
      {{"id", "cup"}, {"text", "Cup sign-ups"}, {"until", "2026-03-10"}, {"style", "accent"}},
      {{"id", "old"}, {"text", "Yesterday's news"}, {"until", "2026-03-09"}},
      {{"id", "closed"}, {"text", "Closed before"}},
      {{"text", "Maintenance <b>tonight</b>"}, {"style", "warning"}},
  };
  boot(record);
  if (HasFatalFailure()) return;
  // 2026-03-10 23:30 UTC: still the last day of "cup".
  page().run("CLOCK.now = () => Date.UTC(2026, 2, 10, 23, 30); render();");
  std::vector<std::string> bars;
  for (const auto& e : page().elements("#announcements .ann")) bars.push_back(e.text);
  EXPECT_EQ(bars, (std::vector<std::string>{"Cup sign-ups✕", "Maintenance <b>tonight</b>"}));
  EXPECT_EQ(page().elements("#announcements .ann-x").size(), 1u) << "only announcements with an id can be closed";
  page().clear_calls();
  // The status read after the setting ends the flow: nothing may follow its answer.
  page().set_answer("get_status", record, {.hold = true});
  page().click("#announcements .ann-x");
  EXPECT_EQ(commands_once_answered("get_status"), (std::vector<std::string>{"set_setting", "get_status"}));
  EXPECT_EQ(page().calls("set_setting")[0]["args"], (json{{"key", "dismiss"}, {"value", "cup"}}));
}

TEST_F(HomeScreenTest, AWholeSyncDrawnIntoTheFooter) {
  boot(installed_record());
  if (HasFatalFailure()) return;
  page().push("net", "start");
  ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent === 'Checking…'"));
  EXPECT_FALSE(footer()["enabled"]) << "a job started elsewhere locks Play";
  page().push("net", "try\tm1.example\t1\t2");
  ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent === 'Mirror 1/2: m1.example…'"));
  // The page's clock stands still while the first report is drawn, and moves on by exactly one
  // second for the second: 1.5 MB in 1 s, however long the machine takes between the two.
  page().run("const t = CLOCK.now(); window.firstReportAt = t; CLOCK.now = () => t;");
  page().push("progress", {{"phase", "download"}, {"file", "Obryn/data/big.sga"}, {"bytes_done", 0},
                           {"bytes_total", 4000000}, {"downloaded", 0}, {"reused", 0}, {"from_cache", 0},
                           {"mirror", "m1.example"}});
  ASSERT_TRUE(page().wait_until(
      "return document.getElementById('statusText').textContent.startsWith('Updating big.sga')"));
  page().push("net", "try\tm2.example\t2\t2");
  page().run("CLOCK.now = () => window.firstReportAt + 1000;");
  page().push("progress", {{"phase", "download"}, {"file", "Obryn/data/big.sga"}, {"bytes_done", 2000000},
                           {"bytes_total", 4000000}, {"downloaded", 1500000}, {"reused", 500000}, {"from_cache", 0},
                           {"mirror", "m1.example"}});
  ASSERT_TRUE(page().wait_until("return document.getElementById('barFill').style.width === '50%'"));
  json f = footer();
  EXPECT_EQ(f["status"].get<std::string>().rfind("Updating big.sga 50%", 0), 0u) << f;
  EXPECT_EQ(f["status"], "Updating big.sga 50% · 1.5 MB/s") << "speed after two samples";
  EXPECT_EQ(f["meta"], "Downloaded 1.50 MB · reused from disk 0.50 MB · from local cache 0.00 MB · mirror m1.example");
  EXPECT_TRUE(f["bar"]);
  EXPECT_FALSE(f["links"]);
  page().screenshot("home-progress");

  page().push("update_done", {{"ok", true}, {"cancelled", false},
                              {"summary", {{"updated", 3}, {"downloaded", 4000000}, {"reused", 500000}, {"from_cache", 0}}}});
  ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent === 'Done ✓'"));
  f = footer();
  EXPECT_EQ(f["meta"], "Downloaded 4.00 MB · reused from disk 0.50 MB · from cache 0.00 MB");
  EXPECT_FALSE(f["bar"]);
  EXPECT_EQ(page().element("#toast").text, "Done: 3 file(s) updated, downloaded 4.00 MB");
}

// A report came, then nothing for more than a second: the footer's own look replaces the speed
// by the waiting words, in every language and whole in the smallest window.
TEST_F(HomeScreenTest, TheFooterSaysItWaitsWhenNoByteComes) {
  struct Row {
    const char* language;
    const char* line;
  };
  const Row rows[] = {
      {"en", "Updating MatchTimer.dll 40% · waiting for data…"},
      {"ru", "Обновляю MatchTimer.dll 40% · жду данных…"},
      {"es", "Actualizando MatchTimer.dll 40% · esperando…"},
      {"fr", "Mise à jour de MatchTimer.dll 40% · en attente…"},
      {"de", "Aktualisiere MatchTimer.dll 40% · warte…"},
  };
  const json report = {{"phase", "downloading"}, {"file", "Obryn_DLLs/MatchTimer.dll"}, {"bytes_total", 5000000},
                       {"reused", 0}, {"from_cache", 0}, {"mirror", "m1.example"}};
  for (const auto& row : rows) {
    boot_in(row.language);
    if (HasFatalFailure()) return;
    page().push("net", "start");
    page().run("const t = CLOCK.now(); window.reportAt = t; CLOCK.now = () => t;");
    json first = report, second = report;
    first.update({{"bytes_done", 0}, {"downloaded", 0}});
    second.update({{"bytes_done", 2000000}, {"downloaded", 2000000}});
    page().push("progress", first);
    page().run("CLOCK.now = () => window.reportAt + 1000;");
    page().push("progress", second);
    ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent.endsWith('/s');"))
        << row.language;
    page().run("CLOCK.now = () => window.reportAt + 2100;");
    ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent === arguments[0];", 60000,
                                  {row.line}))
        << row.language << ": " << footer()["status"];
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      EXPECT_EQ(page().run("const e = document.getElementById('statusText'); return e.scrollWidth <= e.clientWidth;"),
                true)
          << row.language << " " << size.width << ": the line is cut";
      page().screenshot(std::string("footer-waiting-") + row.language);
    }
  }
}

TEST_F(HomeScreenTest, PlayAfterASyncButNeverAfterCancel) {
  json out_of_line = installed_record();
  out_of_line["components"] = json::array({relay("")});
  struct Row {
    const char* what;
    json done;
    bool plays;
  };
  const std::vector<Row> rows = {
      {"synced", {{"ok", true}, {"cancelled", false}, {"summary", {{"updated", 1}, {"downloaded", 10}}}}, true},
      {"failed", {{"ok", false}, {"cancelled", false}, {"error", "Network: down"}}, true},
      {"cancelled", {{"ok", false}, {"cancelled", true}, {"error", "Cancelled"}}, false},
  };
  for (const auto& row : rows) {
    page().reset();
    page().set_answer("play", {{"loader", false}, {"off", json::array()}});
    boot(out_of_line, installed_record());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page().wait_until("return !!document.querySelector('#components .switch')"));
    page().clear_calls();
    page().click("#play");
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent.startsWith('Updating the add-ons first')"))
        << row.what;
    EXPECT_EQ(commands(), (std::vector<std::string>{"get_status", "start_update"})) << row.what;
    EXPECT_EQ(page().calls("start_update")[0]["args"], (json{{"repair", false}, {"componentsOnly", true}}));
    std::vector<std::string> want = {"get_status", "start_update", "get_status"};
    if (row.plays) want.insert(want.end(), {"get_status", "play"});
    // The flow's last call is held, so that whatever its answer starts is counted.
    page().set_answer("get_status", installed_record(), {.hold = !row.plays});
    page().set_answer("play", {{"loader", false}, {"off", json::array()}}, {.hold = row.plays});
    page().push("update_done", row.done);
    EXPECT_EQ(commands_once_answered(want.back()), want) << row.what;
  }
}

// A start that ended within a minute is not left looking like a success. The launch watcher
// cannot tell a game that did not start from one the player closed at once, so the notice says
// what happened in words true for both, in the player's language; Proton's own lines wait behind
// "Details", and however long they are the notice keeps to a third of the window. Play is there
// to try again.
TEST_F(HomeScreenTest, AGameThatDidNotRunSaysSoInThePlayersLanguage) {
  // About as long as the watcher sends: eight long lines of Proton's output.
  json tail = json::array();
  for (int i = 0; i < 8; ++i)
    tail.push_back("err:module:import_dll Library MSVCR80.dll (which is needed by L\"Z:\\\\games\\\\DOW2\\\\Obryn.exe\") "
                   "not found " + std::string(70, '.'));
  const json failed = {{"secs", 15}, {"code", 3}, {"signal", nullptr}, {"tail", tail}};
  const char* const notice = R"JS(
    const box = document.getElementById('toast');
    const more = box.querySelector('.toast-more');
    const r = box.getBoundingClientRect();
    return { shown: box.classList.contains('toast') && box.classList.contains('err'),
             sentence: box.firstChild ? box.firstChild.textContent : '', text: box.textContent,
             details: !!more && !more.hidden, lines: more ? Array.from(more.children, (e) => e.textContent) : [],
             inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
             third: r.height <= innerHeight / 3 + 0.5 };
  )JS";
  struct Row {
    const char* language;
    const char* sentence;
  };
  const Row rows[] = {
      {"ru", "Игра закрылась через 15 с после запуска. Если она так и не запустилась, подробности — в proton.log; "
             "кнопка «Выслать логи» поможет нам понять причину."},
      {"de", "Das Spiel hat sich 15 s nach dem Start wieder geschlossen. Falls es gar nicht gestartet ist, stehen die "
             "Details in proton.log — „Logs senden“ hilft uns, die Ursache zu finden."},
      {"es", "El juego se cerró 15 s después de iniciarse. Si no llegó a arrancar, los detalles están en proton.log; "
             "«Enviar logs» nos ayuda a averiguar por qué."},
      {"fr", "Le jeu s’est fermé 15 s après son lancement. S’il n’a pas démarré, les détails sont dans proton.log — "
             "« Envoyer les logs » nous aide à comprendre pourquoi."},
      {"en", "The game closed 15 s after it started. If it did not start, the details are in proton.log — Send logs "
             "helps us find out why."},
  };
  // How Proton ended, the first line behind Details, in the player's language.
  const std::map<std::string, std::string> exit_line = {{"ru", "Код завершения: 3"}, {"de", "Exit-Status: 3"},
                                                        {"es", "Código de salida: 3"}, {"fr", "Code de sortie : 3"},
                                                        {"en", "Exit status: 3"}};
  page().set_answer("play", {{"loader", false}, {"off", json::array()}});
  for (const auto& row : rows) {
    boot_in(row.language);
    if (HasFatalFailure()) return;
    page().clear_calls();
    page().click("#play");
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('toast')")) << row.language;
    page().push("launch_failed", failed);
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('err')")) << row.language;
    page().settle_paint();
    json got = page().run(notice);
    EXPECT_TRUE(got["shown"]) << row.language;
    EXPECT_EQ(got["sentence"], row.sentence);
    EXPECT_EQ(got["text"].get<std::string>().find("launch:"), std::string::npos) << row.language;
    EXPECT_EQ(got["text"].get<std::string>().find("proton.log:"), std::string::npos) << row.language;
    EXPECT_FALSE(got["details"]) << row.language;
    EXPECT_TRUE(got["inside"]) << row.language;

    // The details: how Proton ended, then its last lines; the notice still keeps to its third.
    page().click("#launchDetails");
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      got = page().run(notice);
      const std::string where = std::string(row.language) + " " + std::to_string(size.width);
      EXPECT_TRUE(got["details"]) << where;
      ASSERT_EQ(got["lines"].size(), 9u) << where;
      EXPECT_EQ(got["lines"][0], exit_line.at(row.language)) << where;
      EXPECT_EQ(got["lines"][8], tail[7]) << where;
      EXPECT_TRUE(got["inside"]) << where;
      EXPECT_TRUE(got["third"]) << where;
      page().screenshot(std::string("launch-failed-") + row.language);
    }
    const json f = footer();
    EXPECT_TRUE(f["enabled"]) << row.language;
    // It stays until the player closes it.
    page().click("#toast .toast-acts .link-btn:last-child");
    EXPECT_FALSE(page().element("#toast").visible) << row.language;
  }

  // A start that ends at once can be heard before Play's own answer: "starting" does not
  // cover the notice then.
  const std::string quick = "The game closed 0 s after it started. If it did not start, the details are in "
                            "proton.log — Send logs helps us find out why.";
  page().set_answer("play", {{"loader", false}, {"off", json::array()}}, {.hold = true});
  page().click("#play");
  test::eventually([&] { return page().calls("play").size() >= 2; }, std::chrono::seconds(60));
  ASSERT_EQ(page().calls("play").size(), 2u);
  page().push("launch_failed", {{"secs", 0}, {"code", nullptr}, {"signal", 6}, {"tail", json::array()}});
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent.startsWith(arguments[0])", 60000,
                                {quick}));
  // The release is answered after the page has taken Play's answer: its notice, if it drew
  // one, is there by now.
  EXPECT_EQ(page().release("play"), 1);
  page().settle_paint();
  EXPECT_EQ(page().run("return document.getElementById('toast').firstChild.textContent;"), quick);
  page().click("#launchDetails");
  EXPECT_EQ(page().element("#toast .toast-more").text, "Ended by signal 6");
}

// A start that waits for a slow Steam: from the press until play answers, Play says the game is
// starting and everything that waits while the game runs waits too; the back end's refusals
// meanwhile read in the player's language. The status read and play are both held, so what the
// page shows comes from the press itself, before any answer.
TEST_F(HomeScreenTest, ASlowStartShowsAtThePressAndRefusalsSpeakThePlayersLanguage) {
  struct Row {
    const char* language;
    const char* starting;
    const char* play;
    const char* already;
  };
  const Row rows[] = {
      {"ru", "Запускаю игру…", "Играть", "Игра уже запускается или запущена."},
      {"de", "Spiel wird gestartet…", "Spielen", "Das Spiel wird bereits gestartet oder läuft schon."},
  };
  const char* const locks = R"JS(
    const off = (sel) => [...document.querySelectorAll(sel)].map((e) => e.disabled);
    return { play: $('play').textContent, playOff: $('play').disabled, switches: off('#components .switch'),
             versions: off('#verList .ver-row'), repair: $('repair').disabled, junk: $('junk').disabled,
             offer: !$('updBox').hidden, cut: $('play').scrollWidth > $('play').clientWidth };
  )JS";
  const char* const show_view = R"JS(
    for (const v of document.querySelectorAll('main.view')) v.classList.toggle('hidden', v.id !== arguments[0]);
  )JS";
  for (const auto& row : rows) {
    page().resize(900, 600);
    json record = installed_record();
    record["lang"] = row.language;
    // A newer build of the installed channel: its offer waits for the start as well.
    record["config"]["channels"][0]["version"] = "1.3.1";
    boot(record);
    if (HasFatalFailure()) return;
    page().run("CLOCK.later = () => 0;");  // notices stay while they are looked at
    ASSERT_EQ(page().run(locks)["offer"], true) << row.language;
    page().set_answer("get_status", record, {.hold = true});
    page().set_answer("play", {{"loader", false}, {"off", json::array()}}, {.hold = true});
    page().clear_calls();
    page().click("#play");

    json got = page().run(locks);
    EXPECT_EQ(got["play"], row.starting) << row.language;
    EXPECT_EQ(got["playOff"], true) << row.language;
    EXPECT_EQ(page().release("get_status"), 1) << row.language;
    test::eventually([&] { return !page().calls("play").empty(); }, std::chrono::seconds(60));
    ASSERT_EQ(page().calls("play").size(), 1u) << row.language;
    got = page().run(locks);
    EXPECT_EQ(got["play"], row.starting) << row.language;
    EXPECT_EQ(got["playOff"], true) << row.language;
    EXPECT_EQ(got["switches"], json::array({true})) << row.language;
    EXPECT_EQ(got["versions"], json::array({true, true})) << row.language;
    EXPECT_EQ(got["repair"], true) << row.language;
    EXPECT_EQ(got["junk"], true) << row.language;
    EXPECT_EQ(got["offer"], false) << row.language;
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      EXPECT_EQ(page().run(locks)["cut"], false) << row.language << " " << size.width;
      page().screenshot(std::string("starting-") + row.language);
    }
    page().resize(900, 600);

    // Removing the mod waits for the start as Repair and Clean-up do.
    page().run(show_view, {"settings"});
    page().click(".set-tab[data-set=setMain]");
    EXPECT_EQ(page().run("return $('uninstall').disabled;"), true) << row.language;
    page().settle_paint();
    page().screenshot(std::string("starting-settings-") + row.language);

    // The start ends in the back end's refusal: Play is free again and the refusal is worded.
    page().set_failure("play", std::string(kGameAlreadyRunningText));
    EXPECT_EQ(page().release("play"), 1) << row.language;
    ASSERT_TRUE(page().wait_until("return !$('play').disabled;")) << row.language;
    EXPECT_EQ(page().element("#toast").text, row.already);
    EXPECT_EQ(page().element("#play").text, row.play);
    page().run(show_view, {"home"});
  }
}

// Play's answer says only that the start began: the back end says when it is over (the game
// seen, or the start came to nothing). Until then Play keeps its starting text and the add-on
// switches stay off with the note that says why.
TEST_F(HomeScreenTest, PlayStaysStartingAfterItsAnswerUntilTheBackEndSaysTheStartEnded) {
  struct Row {
    const char* language;
    const char* starting;
    const char* play;
    const char* note;
  };
  const Row rows[] = {
      {"ru", "Запускаю игру…", "Играть",
       "Игра запускается: дополнения можно будет менять, когда она закроется или если не запустится."},
      {"de", "Spiel wird gestartet…", "Spielen",
       "Das Spiel wird gestartet: Add-ons lassen sich wieder ändern, sobald es geschlossen ist oder nicht startet."},
  };
  const char* const state = R"JS(
    const note = document.querySelector('#components .comp-note');
    return { play: $('play').textContent, playOff: $('play').disabled,
             switches: [...document.querySelectorAll('#components .switch')].map((e) => e.disabled),
             note: note ? note.textContent : null, toast: $('toast').textContent };
  )JS";
  for (const auto& row : rows) {
    page().resize(900, 600);
    json record = installed_record();
    record["lang"] = row.language;
    boot(record);
    if (HasFatalFailure()) return;
    page().run("CLOCK.later = () => 0;");  // notices stay while they are looked at
    page().set_answer("play", {{"loader", false}, {"off", json::array()}}, {.hold = true});
    page().clear_calls();
    page().click("#play");
    test::eventually([&] { return !page().calls("play").empty(); }, std::chrono::seconds(60));
    ASSERT_EQ(page().calls("play").size(), 1u) << row.language;
    // The back end marks its start while play runs, then answers.
    page().push("game_starting", true);
    EXPECT_EQ(page().release("play"), 1) << row.language;
    ASSERT_TRUE(page().wait_until("return $('toast').textContent === arguments[0];", 60000, {row.starting}))
        << row.language;
    page().settle_paint();
    json got = page().run(state);
    EXPECT_EQ(got["play"], row.starting) << row.language;
    EXPECT_EQ(got["playOff"], true) << row.language;
    EXPECT_EQ(got["switches"], json::array({true})) << row.language;
    EXPECT_EQ(got["note"], row.note) << row.language;
    page().screenshot(std::string("start-under-way-") + row.language);

    page().push("game_starting", false);
    ASSERT_TRUE(page().wait_until("return !$('play').disabled;")) << row.language;
    got = page().run(state);
    EXPECT_EQ(got["play"], row.play) << row.language;
    EXPECT_EQ(got["switches"], json::array({false})) << row.language;
    EXPECT_TRUE(got["note"].is_null()) << row.language;
  }
}

// A first start that cannot reach the update server: nothing installed, no catalogue. The
// footer and the news say so instead of "Connecting…" for ever, the reason shows on hover, and
// the refresh is tried again on the page's own schedule, on "Try again" and on "Search again",
// so that the window comes to life once the network is back.
TEST_F(HomeScreenTest, AFirstStartWithoutTheUpdateServerSaysSoAndTriesAgain) {
  json bare = installed_record();
  bare.merge_patch({{"installed_version", ""}, {"installed_channel", ""}, {"config", nullptr},
                    {"config_loaded", false}, {"components", json::array()}, {"costs", json::object()}});
  json offline = bare;
  offline["last_error"] = "offline: Network: mirror.example: Could not resolve hostname";
  const char* const state = R"JS(
    const msg = document.querySelector('#statusText .status-msg');
    const retry = document.getElementById('retryNow');
    return { status: document.getElementById('statusText').textContent, why: msg ? msg.title : '',
             news: document.getElementById('news').textContent, retry: !!retry && retry.offsetParent !== null,
             timers: window.__timers ? window.__timers.map((x) => x.ms) : [] };
  )JS";
  struct Row {
    const char* language;
    const char* status;
    const char* news;
  };
  const Row rows[] = {
      {"ru", "Нет связи с сервером обновлений — Obryn ещё не установлен.",
       "Новости появятся, когда сервер обновлений ответит."},
      {"de", "Keine Verbindung zum Update-Server — Obryn ist noch nicht installiert.",
       "Die News erscheinen, sobald der Update-Server antwortet."},
      {"es", "Sin conexión con el servidor de actualizaciones: Obryn aún no está instalado.",
       "Las noticias aparecerán cuando responda el servidor de actualizaciones."},
      {"fr", "Pas de connexion au serveur de mises à jour — Obryn n’est pas encore installé.",
       "Les actualités s’afficheront dès que le serveur de mises à jour répondra."},
      {"en", "No connection to the update server — Obryn is not installed yet.",
       "News will appear once the update server answers."},
  };
  const std::string retry_label[] = {"Повторить", "Erneut versuchen", "Reintentar", "Réessayer", "Try again"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    page().resize(900, 600);
    bare["lang"] = row.language;
    offline["lang"] = row.language;
    boot(bare, offline);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page().wait_until("return document.getElementById('retryNow') !== null")) << row.language;
    const json got = page().run(state);
    EXPECT_EQ(got["status"], std::string(row.status) + retry_label[i]) << row.language;
    EXPECT_EQ(got["why"], offline["last_error"]) << row.language;
    EXPECT_EQ(got["news"], row.news) << row.language;
    EXPECT_TRUE(got["retry"]) << row.language;
    EXPECT_EQ(footer()["enabled"], false) << row.language;
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      const auto retry = page().element("#retryNow");
      EXPECT_TRUE(retry.visible) << row.language;
      EXPECT_LE(retry.box.right(), size.width) << row.language;
      page().screenshot(std::string("offline-first-start-") + row.language);
    }
  }

  // The page's timers are caught from here on: the next try is planned after each failed one; a
  // try of the player keeps the wait it found, a failed try of the page's own lengthens it.
  page().run("window.__timers = []; CLOCK.later = (fn, ms) => { __timers.push({ fn, ms }); return __timers.length; };");
  page().set_answer("refresh", offline, {.hold = true});
  page().clear_calls();
  page().click("#retryNow");
  ASSERT_TRUE(page().wait_until("return document.getElementById('statusText').textContent === 'Checking…'"));
  page().run("refreshNow();");  // a planned try while one runs asks nothing more
  page().settle_paint();
  EXPECT_EQ(page().calls("refresh").size(), 1u);
  EXPECT_EQ(page().release("refresh"), 1);
  ASSERT_TRUE(page().wait_until("return document.getElementById('retryNow') !== null"));
  EXPECT_EQ(page().run(state)["timers"], json::array({30000}));

  // "Search again" where the game is not found asks the update server again too.
  page().set_answer("refresh", offline);
  page().run("S = Object.assign({}, S, { game_found: false }); render();");
  EXPECT_EQ(page().element("#setup .btns .btn:last-child").text, "Search again");
  page().click("#setup .btns .btn:last-child");
  ASSERT_TRUE(page().wait_until("return pageHarness && window.__timers.length === 2"));
  EXPECT_EQ(page().calls("refresh").size(), 2u);
  EXPECT_EQ(page().run(state)["timers"], json::array({30000, 30000}));
  page().run("__timers[1].fn();");
  ASSERT_TRUE(page().wait_until("return pageHarness && window.__timers.length === 3"));
  EXPECT_EQ(page().run(state)["timers"], json::array({30000, 30000, 60000}));

  // The network is back: the planned try brings the catalogue, and nothing more is planned.
  json back = installed_record();
  back.merge_patch({{"installed_version", ""}, {"installed_channel", ""}});
  page().set_answer("refresh", back);
  page().run("__timers[2].fn();");
  ASSERT_TRUE(page().wait_until("return document.getElementById('play').textContent === 'Install Obryn' && "
                                "!document.getElementById('play').disabled"));
  const json after = page().run(state);
  EXPECT_EQ(after["status"], "");
  EXPECT_FALSE(after["retry"]);
  EXPECT_EQ(after["timers"], json::array({30000, 30000, 60000}));
  EXPECT_EQ(page().calls("refresh").size(), 4u);
}

TEST_F(HomeScreenTest, GameStoppingRefreshesAndSyncsWhatChanged) {
  json running = installed_record();
  running["game_running"] = true;
  boot(running);
  if (HasFatalFailure()) return;
  json changed = installed_record();
  changed["components"] = json::array({relay("1.0")});  // the add-on moved on while the game ran
  page().set_answer("refresh", changed);
  page().clear_calls();
  page().push("game_running", false);
  ASSERT_TRUE(page().wait_until("return pageHarness && document.getElementById('play').textContent === 'Updating…'"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"refresh", "start_update"}));
}

TEST_F(HomeScreenTest, AddOnsViewGroupsFoldsAndLocksWhileTheGameRuns) {
  json record = installed_record();
  auto comp = [](const char* id, const char* category, bool enabled, const char* latest) {
    json c = relay(enabled ? "1.0" : "", enabled);
    c["id"] = id;
    c["name"] = id;
    c["category"] = category;
    c["latest"] = latest;
    c["home"] = false;
    return c;
  };
  record["components"] = {relay("2.0"), comp("hostlobby_r3", "", false, "3.0"), comp("lobbytally_off", "", true, "1.0"),
                          comp("x", "gameplay", true, "1.0"), comp("gone", "", true, "0.3.1-off")};
  page().run("localStorage.removeItem('compShut');");
  page().set_failure("start_update", "already running");  // the start-up sync leaves the lists unlocked
  boot(record);
  if (HasFatalFailure()) return;
  const char* show_addons =
      "document.querySelectorAll('.view').forEach((v) => v.classList.toggle('hidden', v.id !== 'addons'));";
  page().run(show_addons);
  auto heads = [&] {
    std::vector<std::string> out;
    for (const auto& e : page().elements("#allCompList .cat-head")) out.push_back(e.text);
    return out;
  };
  EXPECT_EQ(heads(), (std::vector<std::string>{"▾Network and automatch1 / 2", "▾Interface1 / 1", "▾Gameplay1 / 1"}));
  EXPECT_EQ(page().element("#allCompList").text.find("gone"), std::string::npos) << "a withdrawn add-on never shows";
  EXPECT_EQ(page().element("#components").text.find("gone"), std::string::npos);
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("addons");
  }

  page().click("#allCompList .cat-head");
  EXPECT_EQ(page().elements("#allCompList [data-cat=network] .comp").size(), 0u);
  EXPECT_EQ(page().run("return localStorage.getItem('compShut');"), "[\"network\"]");
  page().reload();
  ASSERT_TRUE(page().wait_until("return S !== null && !!document.querySelector('#allCompList .cat')"));
  EXPECT_EQ(page().elements("#allCompList [data-cat=network] .comp").size(), 0u) << "folding survives a restart";
  EXPECT_EQ(page().elements("#allCompList [data-cat=gameplay] .comp").size(), 1u);

  page().push("game_running", true);
  ASSERT_TRUE(page().wait_until("return !!document.querySelector('#components .comp-note')"));
  const std::string note = "The game is running: close it to change add-ons. Updates are installed once it closes.";
  EXPECT_EQ(page().element("#components .comp-note").text, note);
  EXPECT_EQ(page().element("#allCompList .comp-note").text, note);
  EXPECT_EQ(page().run("return [...document.querySelectorAll('.switch, .comp-opts input, .comp-opts select')]"
                       ".every((e) => e.disabled);"),
            true);
  page().run("localStorage.removeItem('compShut');");
}

// The catalogue writes an add-on's version with its id in front; installed or not, the page
// reads it the same way.
TEST_F(HomeScreenTest, AddOnVersionsReadAlikeInstalledOrNot) {
  json record = installed_record();
  json installed = relay("relay-1.0");
  installed["latest"] = "relay-1.0";
  json roomgate = relay("", false);
  roomgate["id"] = "roomgate";
  roomgate["name"] = "Room gate";
  roomgate["latest"] = "roomgate-1.2";
  roomgate["home"] = false;
  record["components"] = {installed, roomgate};
  record["config"]["components"] = {{{"id", "relay"}, {"version", "relay-1.0"}},
                                    {{"id", "roomgate"}, {"version", "roomgate-1.2"}}};
  boot(record);
  if (HasFatalFailure()) return;
  page().run("document.querySelectorAll('.view').forEach((v) => v.classList.toggle('hidden', v.id !== 'addons'));");
  std::vector<std::string> lines;
  for (const auto& e : page().elements("#allCompList .comp-ver")) lines.push_back(e.text);
  const std::string later = " · takes effect the next time the game starts";
  EXPECT_EQ(lines, (std::vector<std::string>{"Version 1.0" + later, "Version 1.2" + later}));
  for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
    page().resize(size.width, size.height);
    page().screenshot("addons-versions");
  }
}

// A job that only took files out (an add-on switched off) says it removed them; one that did
// both says both, in every language.
TEST_F(HomeScreenTest, TheEndNoticeSaysWhatTheJobPlacedAndTookOut) {
  const json off = {{"updated", 0}, {"removed", 1}, {"downloaded", 0}, {"reused", 0}, {"from_cache", 0}};
  const json both = {{"updated", 2}, {"removed", 1}, {"downloaded", 3000000}, {"reused", 0}, {"from_cache", 0}};
  struct Row {
    const char* language;
    json summary;
    const char* notice;
  };
  const Row rows[] = {
      {"en", off, "Done: 1 file(s) removed"},
      {"ru", off, "Готово: удалено файлов — 1"},
      {"es", off, "Listo: 1 archivo(s) eliminado(s)"},
      {"fr", off, "Terminé : 1 fichier(s) supprimé(s)"},
      {"de", off, "Fertig: 1 Datei(en) entfernt"},
      {"en", both, "Done: 2 file(s) updated and 1 removed, downloaded 3.00 MB"},
      {"de", both, "Fertig: 2 Datei(en) aktualisiert und 1 entfernt, 3.00 MB heruntergeladen"},
  };
  for (const auto& row : rows) {
    boot_in(row.language);
    if (HasFatalFailure()) return;
    page().push("net", "start");
    page().push("update_done", {{"ok", true}, {"cancelled", false}, {"summary", row.summary}});
    ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden && "
                                  "document.getElementById('statusText').textContent !== ''"))
        << row.language;
    EXPECT_EQ(page().element("#toast").text, row.notice) << row.language;
    if (row.summary == off) {
      for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
        page().resize(size.width, size.height);
        page().screenshot(std::string("end-notice-removed-") + row.language);
      }
    }
  }
}

// Notices that come while an account stands all wait, none lost behind another: two more
// accounts in the order they came, then the latest plain notice.
TEST_F(HomeScreenTest, EveryNoticeThatComesBehindAnAccountShowsInTurn) {
  boot(installed_record());
  if (HasFatalFailure()) return;
  page().run("CLOCK.later = () => 0;");
  const auto kept = [](const std::string& path) {
    return json{{"ok", true}, {"summary", {{"updated", 0}, {"removed", 1}}},
                {"kept", {{{"path", path}, {"where", "/games/DOW2/.obryn_cache/old-addons-7"}}}}};
  };
  page().push("update_done", kept("Obryn_DLLs/First.ini"));
  ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden;"));
  page().push("update_done", kept("Obryn_DLLs/Second.ini"));
  page().push("update_done", kept("Obryn_DLLs/Third.ini"));
  page().push("update_done", {{"ok", true}, {"summary", {{"updated", 3}, {"removed", 0}}}});
  for (const char* file : {"First.ini", "Second.ini", "Third.ini"}) {
    const std::string said = page().element("#toast").text;
    EXPECT_NE(said.find(file), std::string::npos) << said;
    ASSERT_TRUE(page().element("#noticeClose").visible) << file;
    page().click("#noticeClose");
  }
  ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden;"));
  EXPECT_FALSE(page().element("#noticeClose").visible);
  EXPECT_EQ(page().element("#toast").text.find(".ini"), std::string::npos) << page().element("#toast").text;
}

// After a removal that stopped part-way the version box says the mod is partly removed and
// offers to finish the removal or repair it; Play then starts no game: it repairs. A sync whose
// take-out kept the player's newer file names the file and its old copy's folder, and Play's
// guard names a file it could not move: each notice stays until closed and fits the window.
TEST_F(HomeScreenTest, APartlyRemovedModOffersTheRepairAndKeptFilesAreNamed) {
  const auto words = [&](const std::string& key, const json& vals) {
    return page().run("return t(arguments[0], arguments[1]);", {key, vals}).get<std::string>();
  };
  const auto contains = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    SCOPED_TRACE(language);
    const std::string lang(language);
    page().resize(900, 600);
    json record = installed_record();
    record["lang"] = language;
    record["removal_unfinished"] = true;
    boot(record);
    if (HasFatalFailure()) return;
    const json got = footer();
    EXPECT_EQ(got["play"], words("repairPlay", json::object()));
    EXPECT_EQ(got["enabled"], true);
    EXPECT_TRUE(contains(page().element("#verBtn").text, words("partlyRemoved", json::object())));
    const auto warn = page().element("#verWarn");
    EXPECT_TRUE(warn.visible);
    EXPECT_TRUE(contains(warn.text, words("partlyNote", json::object())));
    EXPECT_TRUE(page().element("#finishRemoval").visible);
    EXPECT_TRUE(page().element("#repairMod").visible);
    EXPECT_LE(warn.box.right(), 900);
    page().screenshot("partly-removed-" + lang);

    page().set_answer("start_update", nullptr, {.hold = true});
    page().clear_calls();
    page().click("#play");
    EXPECT_EQ(commands_once_answered("start_update"), (std::vector<std::string>{"get_status", "start_update"}));
    EXPECT_EQ(page().calls("start_update")[0]["args"], (json{{"repair", true}}));
    EXPECT_TRUE(page().calls("play").empty());
    page().clear_answer("start_update");

    // A sync that kept the player's newer file, then Play whose guard could not move one.
    record["removal_unfinished"] = false;
    boot(record);
    if (HasFatalFailure()) return;
    page().run("CLOCK.later = () => 0;");
    // The second: an add-on's new version took the player's newer file into its backup.
    page().push("update_done", {{"ok", true}, {"summary", {{"updated", 0}, {"removed", 2}}},
                                {"kept", {{{"path", "Obryn_DLLs/Keys.ini"}, {"where", "/games/DOW2/.obryn_cache/old-addons-7"}},
                                          {{"path", "Obryn_DLLs/Hud.ini"},
                                           {"where", "/games/DOW2/.obryn_cache/old-addons-7"},
                                           {"moved_to", "/games/DOW2/.obryn_launcher/backup/hud"}}}}});
    ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden;"));
    const std::string kept = page().element("#toast").text;
    EXPECT_TRUE(contains(kept, words("unKept", {{"file", "Obryn_DLLs/Keys.ini"}, {"dir", "/games/DOW2/.obryn_cache/old-addons-7"}})))
        << kept;
    EXPECT_TRUE(contains(kept, words("keptMoved", {{"file", "Obryn_DLLs/Hud.ini"},
                                                   {"now", "/games/DOW2/.obryn_launcher/backup/hud"},
                                                   {"dir", "/games/DOW2/.obryn_cache/old-addons-7"}})))
        << kept;
    EXPECT_TRUE(page().element("#noticeClose").visible);
    EXPECT_LE(page().element("#toast").box.bottom(), 600);
    page().screenshot("notice-sync-kept-" + lang);
    page().resize(1600, 1000);
    page().screenshot("notice-sync-kept-" + lang);
    page().resize(900, 600);
    page().click("#noticeClose");

    page().set_answer("play", {{"loader", false}, {"off", json::array()},
                               {"not_moved", {{{"path", "quellkit/Tally.dll"}, {"errno", "EACCES"}, {"reason", "Permission denied"}}}}});
    page().click("#play");
    ASSERT_TRUE(page().wait_until("return !document.getElementById('toast').hidden && !!document.getElementById('noticeClose');"));
    const std::string guard = page().element("#toast").text;
    EXPECT_TRUE(contains(guard, words("notMoved", {{"path", "quellkit/Tally.dll"}, {"cause", words("causeDenied", json::object())}})))
        << guard;
    EXPECT_LE(page().element("#toast").box.bottom(), 600);
    page().screenshot("notice-play-not-moved-" + lang);
    page().click("#noticeClose");
    page().clear_answer("play");
  }
}

// The player changes the language while a notice shows: it reads in the new language at once.
// Words that came from elsewhere (Proton's lines behind Details) stay as they came.
TEST_F(HomeScreenTest, ANoticeOnScreenIsDrawnAgainInTheNewLanguage) {
  boot_in("ru");
  if (HasFatalFailure()) return;
  auto switch_to_english = [&] {
    json english = installed_record();
    page().set_answer("get_status", english);
    page().run("const e = document.getElementById('lang'); e.value = 'en'; e.dispatchEvent(new Event('change'));");
    return page().wait_until("return document.documentElement.lang === 'en';");
  };

  page().push("update_done", {{"ok", true}, {"cancelled", false},
                              {"summary", {{"updated", 0}, {"removed", 1}, {"downloaded", 0}}}});
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent === 'Готово: удалено файлов — 1';"));
  ASSERT_TRUE(switch_to_english());
  EXPECT_EQ(page().element("#toast").text, "Done: 1 file(s) removed");

  boot_in("ru");
  if (HasFatalFailure()) return;
  page().push("launch_failed", {{"secs", 2}, {"code", 1}, {"signal", nullptr}, {"tail", {"wine: cannot start"}}});
  ASSERT_TRUE(page().wait_until("return !!document.getElementById('launchDetails');"));
  ASSERT_TRUE(switch_to_english());
  const json got = page().run(R"JS(
    const box = document.getElementById('toast');
    return { sentence: box.firstChild.textContent, toggle: document.getElementById('launchDetails').textContent,
             lines: Array.from(box.querySelector('.toast-more').children, (e) => e.textContent) };
  )JS");
  EXPECT_EQ(got["sentence"], "The game closed 2 s after it started. If it did not start, the details are in "
                             "proton.log — Send logs helps us find out why.");
  EXPECT_EQ(got["toggle"], "Details");
  // The lines behind Details stay as they were drawn.
  EXPECT_EQ(got["lines"], (json{"Код завершения: 1", "wine: cannot start"}));
  for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
    page().resize(size.width, size.height);
    page().screenshot("notice-relang");
  }
}

TEST_F(HomeScreenTest, AddOnDetailsOpenBesideTheirPanelAndClose) {
  boot(installed_record());
  if (HasFatalFailure()) return;
  page().click("#components .comp-q");
  ElementInfo pop = page().element("#pop");
  ASSERT_TRUE(pop.visible);
  EXPECT_EQ(pop.text.find("Relay (game server)Carries gamesVersion 2.0"), 0u) << pop.text;
  const Box panel = page().element("#compBox").box;
  const Box q = page().element("#components .comp-q").box;
  EXPECT_NEAR(pop.box.right(), panel.x - 8, 1) << "left of the panel, 8 px away";
  EXPECT_NEAR(pop.box.y, q.y - 12, 1);
  EXPECT_EQ(page().elements("#components .comp-q.on").size(), 1u);
  page().click("#components .comp-q");
  EXPECT_FALSE(page().element("#pop").visible) << "a second click closes it";
  page().click("#components .comp-q");
  page().press({"\xee\x80\x8c"});  // Escape
  EXPECT_FALSE(page().element("#pop").visible);
  EXPECT_EQ(page().elements("#components .comp-q.on").size(), 0u);
}

TEST_F(HomeScreenTest, AddOnSwitchSavesThenSyncsOnlyWhenTheModIsInstalled) {
  json fresh = installed_record();
  fresh["installed_version"] = "";
  struct Row {
    json record;
    std::vector<std::string> calls;
  };
  for (const auto& row : {Row{installed_record(), {"set_component", "start_update"}},
                          Row{fresh, {"set_component", "get_status"}}}) {
    boot(row.record);
    if (HasFatalFailure()) return;
    page().clear_calls();
    // The switch's last call is held: a call its answer would start (a stray sync after the
    // status read) is counted too.
    page().set_answer(row.calls.back(), row.calls.back() == "get_status" ? row.record : json(nullptr), {.hold = true});
    page().click("#components .switch");
    EXPECT_EQ(commands_once_answered(row.calls.back()), row.calls);
    EXPECT_EQ(page().calls("set_component")[0]["args"], (json{{"id", "relay"}, {"on", false}}));
  }
}

// A desktop without a program for steam:// links answers in its own words and language. The
// player reads in theirs that nothing here opens Steam links, and the desktop's text waits
// behind "Details"; another link that fails to open says so in general words.
TEST_F(HomeScreenTest, ALinkThatCannotBeOpenedSaysSoInThePlayersLanguage) {
  const char* const notice = R"JS(
    const box = document.getElementById('toast');
    const more = box.querySelector('.toast-more');
    const r = box.getBoundingClientRect();
    return { sentence: box.firstChild ? box.firstChild.textContent : '',
             details: !!more && !more.hidden, more: more ? more.textContent : '',
             inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
  )JS";
  struct Row {
    const char* language;
    const char* no_steam;
    const char* general;
  };
  const Row rows[] = {
      {"ru", "На этом компьютере нет программы, которая открывает ссылки Steam. Сначала установите Steam.",
       "Не удалось открыть ссылку."},
      {"de", "Kein Programm auf diesem Computer öffnet Steam-Links. Installiere zuerst Steam.",
       "Der Link konnte nicht geöffnet werden."},
  };
  json none = installed_record();
  none.merge_patch({{"game_found", false}, {"steam_found", false}, {"installed_version", ""}});
  page().set_failure("open_url", "Operation not supported");
  for (const auto& row : rows) {
    page().resize(900, 600);
    json record = none;
    record["lang"] = row.language;
    boot(record);
    if (HasFatalFailure()) return;
    page().clear_calls();
    page().click("#setup .btn.gold");
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('err')")) << row.language;
    EXPECT_EQ(page().calls("open_url")[0]["args"], (json{{"url", "steam://store/56400"}}));
    page().settle_paint();
    json got = page().run(notice);
    EXPECT_EQ(got["sentence"], row.no_steam);
    EXPECT_FALSE(got["details"]) << row.language;
    EXPECT_TRUE(got["inside"]) << row.language;
    page().click("#openDetails");
    got = page().run(notice);
    EXPECT_TRUE(got["details"]) << row.language;
    EXPECT_EQ(got["more"], "Operation not supported");
    page().screenshot(std::string("open-failed-") + row.language);
    page().click("#toast .toast-acts .link-btn:last-child");
    EXPECT_FALSE(page().element("#toast").visible) << row.language;

    page().click("#setup .btn.red");  // Install Steam: a web link
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('err')")) << row.language;
    got = page().run(notice);
    EXPECT_EQ(got["sentence"], row.general);
    EXPECT_EQ(got["more"], "Operation not supported");
  }
}

}  // namespace
}  // namespace obryn::test
