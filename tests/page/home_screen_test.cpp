// The home screen and the main road as the player sees them: status records drawn into the
// window, a job's events drawn into the footer, Play and the add-on switches calling the back
// end in the right order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/page/page_test.hpp"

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
    for (int i = 0; i < 50 && page().calls("get_status").empty(); ++i) page().settle_paint();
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
  page().click("#announcements .ann-x");
  page().wait_until("return false", 500);
  EXPECT_EQ(commands(), (std::vector<std::string>{"set_setting", "get_status"}));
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
    page().set_answer("get_status", installed_record());
    page().push("update_done", row.done);
    page().wait_until("return false", 700);  // what follows the job, if anything
    std::vector<std::string> want = {"get_status", "start_update", "get_status"};
    if (row.plays) want.insert(want.end(), {"get_status", "play"});
    EXPECT_EQ(commands(), want) << row.what;
  }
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
    page().click("#components .switch");
    page().wait_until("return false", 500);
    EXPECT_EQ(commands(), row.calls);
    EXPECT_EQ(page().calls("set_component")[0]["args"], (json{{"id", "relay"}, {"on", false}}));
  }
}

}  // namespace
}  // namespace obryn::test
