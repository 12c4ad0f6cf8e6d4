// A build without the community service, in the real page: the players' chat, the Online block,
// the developers' chat and the Lobbies say once, in the player's language, that this build has
// none; the page's timers ask the back end for nothing of it; the log upload is not offered and
// the notice of a failed start does not point to it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/page/page_test.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// What the page may ask of the community service or about it.
const std::set<std::string> community_commands = {
    "c_status", "c_api",   "c_stream_up", "c_login",   "c_login_local", "c_logout", "mm_live",
    "rooms_live", "fb_info", "fb_thread", "fb_send", "fb_set_name", "send_logs"};

json status_record(const std::string& lang) {
  return {{"lang", lang},
          {"busy", false},
          {"game_running", false},
          {"game_found", true},
          {"installed_version", "1.3.0"},
          {"config_loaded", true},
          {"config", {{"channels", json::array()}, {"components", json::array()}}},
          {"components", json::array()},
          {"old_copies", json::array()}};
}

class NoServiceScreen : public PageTest {
 protected:
  void SetUp() override {}

  // Opens the page as a build without API bases answers it: every community command fails with
  // its "not configured" text. The sign-in status is held until the page's timers are caught.
  void start(const std::string& lang) {
    open(900, 600);
    page().set_answer("get_status", status_record(lang));
    page().set_answer("refresh", status_record(lang));
    page().set_answer("c_status", {{"signed_in", false}, {"configured", false}, {"local_found", true},
                                   {"local_name", "Kell"}, {"name", ""}, {"steam", ""}, {"avatar", ""}},
                      {.hold = true});
    page().set_answer("fb_info", {{"configured", false}, {"name", ""}, {"uid", "0123456789abcdef0123"}});
    page().set_answer("c_stream_up", false);
    page().set_failure("c_api", "the server is not configured in this build");
    page().set_failure("mm_live", "the ladder server is not configured in this build");
    page().set_failure("rooms_live", "the ladder server is not configured in this build");
    page().set_failure("fb_thread", "feedback is not configured in this build");
    page().set_failure("send_logs", "log upload is not configured in this build");
    page().run("try { localStorage.clear(); } catch (e) {} return true;");
    page().clear_calls();
    page().reload();
    // From here on the page's timers run only when the test fires them.
    page().run(R"JS(
      window.__timers = [];
      CLOCK.later = (fn, ms) => { __timers.push({ fn, ms, once: true, live: true }); return __timers.length; };
      CLOCK.every = (fn, ms) => { __timers.push({ fn, ms, once: false, live: true }); return __timers.length; };
      CLOCK.cancel = (id) => { const t = __timers[id - 1]; if (t) t.live = false; };
      return true;
    )JS");
    EXPECT_EQ(page().release("c_status"), 1);
  }

  // Fires every live timer, those the firing makes included, as if minutes went by.
  void run_timers() {
    for (int round = 0; round < 8; ++round) {
      page().run(R"JS(
        for (const t of __timers.slice()) {
          if (!t.live) continue;
          if (t.once) t.live = false;
          try { t.fn(); } catch (e) { /* a timer's fault is not this test's subject */ }
        }
        return true;
      )JS");
      // What the fired timers asked is answered on the page's next turns: a paint lets them
      // land before the next round fires what they started.
      page().settle_paint();
    }
  }

  std::multiset<std::string> community_calls() {
    std::multiset<std::string> out;
    for (const auto& c : page().calls())
      if (community_commands.contains(c["cmd"].get<std::string>())) out.insert(c["cmd"].get<std::string>());
    return out;
  }

  // The element lies inside the window and inside the panel around it.
  void expect_inside(const std::string& css, const std::string& panel_css, const WindowSize& size) {
    expect_inside_panel(css, panel_css);
    const auto panel = page().element(panel_css);
    EXPECT_LE(panel.box.right(), size.width + 0.5) << panel_css;
    EXPECT_LE(panel.box.bottom(), size.height + 0.5) << panel_css;
  }
};

TEST_F(NoServiceScreen, EachPartSaysSoOnceAndNothingIsAskedOnTheTimers) {
  struct Row {
    const char* lang;
    const char* chat;
    const char* online;
    const char* developers;
    const char* lobbies;
    const char* failed_start;
    const char* send_logs;  // the button's label, which no notice may name
  };
  const Row rows[] = {
      {"de", "In diesem Build des Launchers ist kein Chat-Server eingerichtet, daher gibt es hier keinen Spieler-Chat.",
       "In diesem Build des Launchers ist kein Ladder-Server eingerichtet, daher lässt sich nicht anzeigen, wer online ist.",
       "In diesem Build des Launchers ist kein Community-Server eingerichtet, daher kannst du den Entwicklern von hier aus nicht schreiben.",
       "In diesem Build des Launchers ist kein Ladder-Server eingerichtet, daher lassen sich keine Lobbys anzeigen.",
       "Das Spiel hat sich 4 s nach dem Start wieder geschlossen. Falls es gar nicht gestartet ist, stehen die Details in proton.log.",
       "Logs senden"},
      {"ru", "В этой сборке лаунчера не настроен сервер чата, поэтому чат игроков недоступен.",
       "В этой сборке лаунчера не настроен сервер ладдера, поэтому нельзя показать, кто сейчас в сети.",
       "В этой сборке лаунчера не настроен сервер сообщества, поэтому написать разработчикам отсюда нельзя.",
       "В этой сборке лаунчера не настроен сервер ладдера, поэтому список лобби недоступен.",
       "Игра закрылась через 4 с после запуска. Если она так и не запустилась, подробности — в proton.log.",
       "Выслать логи"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lang);
    start(row.lang);
    page().wait_until("return document.documentElement.lang === arguments[0] && "
                      "!!document.querySelector('#chMsgs .ch-empty') && !!document.querySelector('#onGroups p');",
                      60000, {row.lang});
    page().settle_paint();
    EXPECT_EQ(page().element("#chMsgs").text, row.chat);
    EXPECT_EQ(page().element("#onGroups").text, row.online);
    EXPECT_EQ(page().element("#onTotal").text, "");
    EXPECT_FALSE(page().element("#onLadder").visible);
    EXPECT_FALSE(page().element("#sendLogsHome").visible);
    EXPECT_FALSE(page().element("#chLoginRow").visible);
    EXPECT_FALSE(page().element("#chSendRow").visible);
    for (const auto size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      expect_inside("#chMsgs .ch-empty", "#newsBox", size);
      expect_inside("#onGroups .note", "#onBox", size);
      page().screenshot(std::string("no-service-home-") + row.lang);
    }

    // Every room tab, the developers' tab and the Lobbies, then minutes of the page's timers.
    page().resize(900, 600);
    for (const char* room : {"ru", "en", "all", "dev"}) page().click(std::string(".ch-tab[data-room=") + room + "]");
    page().settle_paint();
    EXPECT_EQ(page().element("#fbMsgs").text, row.developers);
    for (const char* control : {"#fbName", "#fbText", "#fbAttach", "#fbSend", "#fbPics"})
      EXPECT_FALSE(page().element(control).visible) << control;
    for (const auto size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      expect_inside("#fbMsgs .fb-empty", "#newsBox", size);
      page().screenshot(std::string("no-service-developers-") + row.lang);
    }
    page().resize(900, 600);
    page().click(".tab[data-view=rooms]");
    page().settle_paint();
    EXPECT_EQ(page().element("#roomsList").text, row.lobbies);
    const auto before_timers = community_calls();
    run_timers();
    page().click(".tab[data-view=home]");
    run_timers();
    // Only the two start-up questions, once each: nothing is read, polled or reported.
    EXPECT_EQ(community_calls(), (std::multiset<std::string>{"c_status", "fb_info"}));
    EXPECT_EQ(community_calls(), before_timers);

    page().click(".tab[data-view=settings]");
    page().settle_paint();
    EXPECT_FALSE(page().element("#sendLogs").visible);
    EXPECT_FALSE(page().element("#diagRow").visible);
    EXPECT_TRUE(page().element("#uninstall").visible);
    for (const auto size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      page().screenshot(std::string("no-service-settings-") + row.lang);
    }
    page().click(".tab[data-view=home]");

    // A start that came to nothing: the notice names proton.log and no upload.
    page().push("launch_failed", {{"secs", 4}, {"code", 1}, {"tail", json::array({"wine: failed"})}});
    ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('err')"));
    const std::string notice = page().run("return document.getElementById('toast').firstChild.textContent;");
    EXPECT_EQ(notice, row.failed_start);
    EXPECT_EQ(notice.find(row.send_logs), std::string::npos);
  }
}

}  // namespace
}  // namespace obryn::test
