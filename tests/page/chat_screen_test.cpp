// The chats and the player card in the real web view: hostile service data stays text, a
// pushed message shows, Enter sends, both sign-in paths, and the layout at every window size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/page/page_test.hpp"
#include "tests/page/real_wheel.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

const nlohmann::json chat_status = {
    {"busy", false},          {"game_running", false}, {"game_found", true},
    {"installed_version", "1.3.0"}, {"config_loaded", true},
    {"config", {{"channels", nlohmann::json::array()}, {"components", nlohmann::json::array()}}},
    {"components", nlohmann::json::array()}, {"old_copies", nlohmann::json::array()}};

const nlohmann::json me_in = {{"signed_in", true}, {"steam", "76561190000000042"}, {"name", "Brother Kell"},
                              {"avatar", ""},      {"configured", true}};
const nlohmann::json me_out = {{"signed_in", false}, {"configured", true}, {"local_found", true},
                               {"local_name", "Kell"}};

nlohmann::json message(int id, const std::string& name, const std::string& text, const std::string& avatar = "") {
  return {{"id", id}, {"room", "all"}, {"steam", "7656" + std::to_string(id)}, {"name", name},
          {"avatar", avatar}, {"text", text}, {"ts", 1700000000 + id * 60}};
}

class ChatScreen : public PageTest {
 protected:
  void SetUp() override {}

  // Opens the page with the chat's answers in place; one c_api answer serves every path.
  void start(const nlohmann::json& me, const nlohmann::json& api, int width = 1120, int height = 700) {
    open(width, height);
    page().set_answer("get_status", chat_status);
    page().set_answer("c_status", me);
    page().set_answer("c_stream_up", true);
    page().set_answer("c_api", api);
    page().set_answer("fb_info", {{"uid", "0123456789abcdef"}, {"name", "Kell"}, {"configured", true}});
    page().set_answer("fb_thread", {{"messages", nlohmann::json::array()}, {"img_base", "https://127.0.0.1:1/i/"},
                                    {"uid", "0123456789abcdef"}});
    page().run("try { localStorage.clear(); } catch (e) {} return true;");
    page().reload();
  }

  // Signed in with an empty history, in `language` at 900×600; answers whether the chat is drawn.
  bool start_in(const char* language) {
    start(me_in, {{"ok", true}, {"msgs", nlohmann::json::array()}}, 900, 600);
    nlohmann::json record = chat_status;
    record["lang"] = language;
    page().set_answer("get_status", record);
    page().reload();
    return page().wait_until("return document.documentElement.lang === arguments[0] && CH.shown;", 60000, {language});
  }

  // Clicks and key presses go through the page's own events.
  void click(const std::string& css) {
    EXPECT_EQ(page().run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;", {css}), true) << css;
  }
  void write_and_enter(const std::string& css, const std::string& text) {
    EXPECT_EQ(page().run(R"JS(
      const e = document.querySelector(arguments[0]);
      if (!e) return false;
      e.focus();
      e.value = arguments[1];
      e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      return true;
    )JS", {css, text}), true) << css;
  }

  // Live messages `first`..`last` from Vex, pushed in bursts small enough that the launcher
  // hands the page every one; answers whether the page took them all. A probe event pushed
  // after each burst comes to the page after it.
  bool push_live(int first, int last) {
    page().run("if (!window.probeOn) { window.probeOn = true; pageBridge.event.listen('probe', (e) => { window.probe = e.payload; }); } "
               "return true;");
    for (int from = first; from <= last; from += 250) {
      nlohmann::json list = nlohmann::json::array();
      for (int id = from; id <= std::min(last, from + 249); ++id)
        list.push_back({{"e", "msg"}, {"d", message(id, "Vex", "m" + std::to_string(id))}});
      page().push_all("c_ev", list);
      page().push("probe", from);
      if (!page().wait_until("return window.probe === arguments[0];", 60000, {from})) return false;
    }
    // The rows are brought up to date once the delivery's script has run.
    page().settle_paint();
    return true;
  }

  // The first message row wholly in the list's view: its text and its distance from the list's
  // top edge in pixels.
  nlohmann::json row_read() {
    return page().run(R"JS(
      const box = document.getElementById('chMsgs');
      const top = box.getBoundingClientRect().top;
      const row = Array.from(box.querySelectorAll('.ch-msg')).find((r) => r.getBoundingClientRect().top >= top);
      return { text: row.querySelector('.ch-text').textContent, top: Math.round(row.getBoundingClientRect().top - top) };
    )JS");
  }

  // The player scrolls the list halfway up: answers the row read (row_read), or null when the
  // list did not hold.
  nlohmann::json scroll_up_to_read() {
    page().run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight / 2); return true;");
    if (!page().wait_until("return CH.held === 'all';")) return nullptr;
    page().settle_paint();
    return row_read();
  }

  // The rows of the open list are drawn a stretch at a time: waits until every one is.
  bool drawn() { return page().wait_until("return !chDrawing();"); }

  // Whether the message rows drawn are one stretch of the list `all`, in its order, each once.
  bool rows_are_stretch() {
    return page().run(R"JS(
      const list = CH.msgs.all || [];
      const rows = Array.from(document.querySelectorAll('#chMsgs .ch-msg .ch-text'), (e) => e.textContent);
      const i = list.findIndex((m) => 'm' + m.id === rows[0]);
      return rows.length > 0 && i >= 0 && rows.join() === list.slice(i, i + rows.length).map((m) => 'm' + m.id).join();
    )JS") == true;
  }

  // Drags the scroll bar to the list's top (or its end), again while the rows drawn, a stretch
  // of the list, do not reach its first (or last) message.
  bool scroll_to_list_end(bool top) {
    for (int i = 0; i < 300; ++i) {
      page().run("const box = document.getElementById('chMsgs'); box.scrollTop = arguments[0] ? 0 : box.scrollHeight; "
                 "return true;", {top});
      if (!drawn()) return false;
      page().settle_paint();
      if (page().run(top ? "return !chDrawing() && chDrawnTop(chKey(CH.chatRoom));"
                         : "return !chDrawing() && chDrawnEnd(chKey(CH.chatRoom));") == true)
        return true;
    }
    return false;
  }

  // How far the list's view stands above the newest message, in pixels.
  int above_newest() {
    return page().run("const box = document.getElementById('chMsgs'); "
                      "return Math.round(box.scrollHeight - box.scrollTop - box.clientHeight);").get<int>();
  }

  // Opens the page signed in at 900×600 with every c_api call held until the test lets it go
  // (answer_held), once the chat asked its first ones.
  void start_held(const char* language = "en") {
    open(900, 600);
    nlohmann::json record = chat_status;
    record["lang"] = language;
    page().set_answer("get_status", record);
    page().set_answer("c_status", me_in);
    page().set_answer("c_stream_up", true);
    page().set_answer("c_api", nullptr, {.hold = true});
    page().run("try { localStorage.clear(); } catch (e) {} return true;");
    page().reload();
    answered_.clear();
    ASSERT_TRUE(page().wait_until("return CH.shown && !!CH.me;"));
  }
  // The held c_api calls not let go yet: their number in the log and their path.
  std::vector<std::pair<std::uint64_t, std::string>> held_calls() {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& c : page().calls("c_api")) {
      const auto seq = c["seq"].get<std::uint64_t>();
      if (!answered_.count(seq)) out.push_back({seq, c["args"]["path"].get<std::string>()});
    }
    return out;
  }
  // Lets every held c_api call go: a history read with what `service` holds for it now, any
  // other with a plain success; or fails them all.
  template <class Service>
  void answer_held(const Service& service, bool fail) {
    for (const auto& [seq, path] : held_calls()) {
      answered_.insert(seq);
      if (fail) page().settle_failure(seq, "Network: community.example: Connection refused");
      else page().settle(seq, path.rfind("msgs?", 0) == 0 ? service.answer(path) : nlohmann::json{{"ok", true}});
    }
  }
  // Waits until a held history read of `room` after some id is asked.
  bool read_again_asked(const std::string& room) {
    return eventually([&] {
      for (const auto& c : held_calls())
        if (c.second.rfind("msgs?room=" + room + "&after=", 0) == 0) return true;
      return false;
    });
  }

  // Real wheel clicks over the chat list: signed in with live messages 1 to `messages` drawn, the
  // page counting the wheel's events (window.wheelPx, the distance they carried; window.wheelAt,
  // when the last came) and the pointer at the list's middle. Answers whether all is in place.
  bool wheel_over_list(RealWheel& wheel, int messages) {
    if (!start_in("en") || !push_live(1, messages) || !drawn()) return false;
    page().settle_paint();
    const nlohmann::json at = page().run(R"JS(
      window.wheelPx = 0;
      window.wheelAt = 0;
      document.addEventListener('wheel', (ev) => {
        window.wheelPx += Math.abs(ev.deltaY);
        window.wheelAt = performance.now();
      }, { capture: true, passive: true });
      const r = document.getElementById('chMsgs').getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];
    )JS");
    if (!at.is_array() || !at[0].is_number() || !at[1].is_number()) return false;
    wheel.move_to(at[0].get<int>(), at[1].get<int>());
    return true;
  }
  // 40 clicks of the wheel, `click_px` each; waits until all their distance has come, or no
  // wheel event came for two seconds: on a loaded machine fewer events than clicks have reached
  // the page at times, and what a test judges is the distance the list moved.
  bool turn_40(RealWheel& wheel, bool up, double click_px) {
    const double turned = page().run("return window.wheelPx;").get<double>();
    wheel.turn(40, up, 30);
    return page().wait_until("return window.wheelPx >= arguments[0] + 39.5 * arguments[1] || "
                             "(window.wheelPx > arguments[0] && performance.now() - window.wheelAt > 2000);",
                             60000, {turned, click_px});
  }

  // Every box of the chat panel (or of the panel given) lies inside the panel.
  void expect_inside_panel(const std::string& css, const std::string& panel_css = "#newsBox") {
    PageTest::expect_inside_panel(css, panel_css);
  }

  std::set<std::uint64_t> answered_;
};

TEST_F(ChatScreen, HostileNamesTextsAndAvatarsStayTextAndPushedMessagesShow) {
  const nlohmann::json history = {
      message(1, "<img src=x id=evil1>", "<b id=evil2>bold</b> & \"quotes\""),
      message(2, "a.*(", "hi @a.*( and @<img src=x id=evil1>", "http://127.0.0.1:1/plain-http.png"),
      message(3, "Ann", "line one\nline two", "data:image/gif;base64,R0lGODlhAQABAAAAACw=\"); background:red"),
  };
  start(me_in, {{"ok", true}, {"msgs", history}, {"rating", 1543}, {"stats", {{"games", 10}, {"wins", 6}, {"losses", 4}}}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 3;"));
  EXPECT_EQ(page().run("return document.querySelectorAll('#evil1, #evil2, #chMsgs img, #chMsgs b').length;"), 0);
  const std::string text = page().element("#chMsgs").text;
  EXPECT_NE(text.find("<b id=evil2>bold</b> & \"quotes\""), std::string::npos) << text;
  EXPECT_NE(text.find("<img src=x id=evil1>"), std::string::npos);
  EXPECT_EQ(page().run("return document.querySelectorAll('#chMsgs .mention').length;"), 2);
  // Only an https or embedded avatar is drawn, and its quotes cannot leave the style value.
  EXPECT_EQ(page().run(R"JS(
    return Array.from(document.querySelectorAll('#chMsgs .av')).map((e) => e.style.getPropertyValue('--av') !== '');
  )JS"),
            (nlohmann::json{false, false, true}));

  page().push("c_ev", {{"e", "msg"}, {"d", message(4, "Vex", "pushed <i>live</i>")}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 4;"));
  EXPECT_NE(page().element("#chMsgs").text.find("pushed <i>live</i>"), std::string::npos);

  page().set_answer("c_api", {{"ok", true}, {"msg", message(5, "Brother Kell", "for the Emperor")}});
  page().clear_calls();
  write_and_enter("#chText", "for the Emperor");
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 5;"));
  nlohmann::json says = nlohmann::json::array();
  for (const auto& c : page().calls("c_api"))
    if (c["args"]["path"] == "say") says.push_back(c);
  ASSERT_EQ(says.size(), 1u);
  EXPECT_EQ(says[0]["args"]["path"], "say");
  EXPECT_EQ(says[0]["args"]["body"]["text"], "for the Emperor");
  EXPECT_EQ(says[0]["args"]["body"]["room"], "all");
  EXPECT_EQ(page().run("return document.getElementById('chText').value;"), "");

  for (const auto& s : screen_sizes) {
    page().resize(s.width, s.height);
    page().settle_paint();
    expect_inside_panel("#chText");
    expect_inside_panel("#chSend");
    const auto card = page().element("#meBox");
    EXPECT_TRUE(card.visible);
    EXPECT_LE(card.box.right(), s.width);
    EXPECT_TRUE(page().element("#chOut").visible);
    EXPECT_NE(card.text.find("1543 1v1"), std::string::npos) << card.text;
    for (const char* part : {"#meName", ".me-rate", ".me-games", "#meStats", "#chOut"}) expect_inside_panel(part, "#meBox");
    page().screenshot("chat-signed-in");
  }
}

// A mention of the player asks the launcher for the beep; a press asks nothing (the page sets up
// no sound of its own).
TEST_F(ChatScreen, AMentionAsksTheLauncherForTheBeep) {
  start(me_in, {{"ok", true}, {"msgs", nlohmann::json::array()}});
  ASSERT_TRUE(page().wait_until("return document.getElementById('chText') !== null;"));
  page().run(R"JS(
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    document.body.click();
    return true;
  )JS");
  page().settle_paint();
  EXPECT_TRUE(page().calls("chat_beep").empty());
  page().push_all("c_ev", {{{"e", "msg"}, {"d", message(7, "Vex", "@Brother Kell ready?")}},
                           {{"e", "msg"}, {"d", message(8, "Ann", "@Brother Kell here too")}}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 2;"));
  EXPECT_TRUE(page().wait_until("return CH.pinged.size === 2;"));
  page().settle_paint();
  EXPECT_EQ(page().calls("chat_beep").size(), 2u) << "one for each mention";
}

TEST_F(ChatScreen, ABuildWithoutTheCommunityServiceOffersNoSignIn) {
  start({{"signed_in", false}, {"configured", false}, {"local_found", true}, {"local_name", "Kell"}},
        {{"ok", true}, {"msgs", nlohmann::json::array()}});
  ASSERT_TRUE(page().wait_until("return !!CH.me;"));
  page().settle_paint();
  EXPECT_FALSE(page().element("#meBox").visible);
  EXPECT_FALSE(page().element("#chLoginRow").visible);
  EXPECT_FALSE(page().element("#chSendRow").visible);
  EXPECT_TRUE(page().calls("c_login_local").empty());
}

TEST_F(ChatScreen, SignInThroughTheBrowserThenSignOut) {
  start(me_out, {{"ok", true}, {"msgs", nlohmann::json::array()}});
  ASSERT_TRUE(page().wait_until("return !!document.getElementById('chIn');"));
  // The automatic sign-in was tried at start and found nothing.
  EXPECT_GE(page().calls("c_login_local").size(), 1u);
  EXPECT_EQ(page().element("#chIn").text, "Sign in as Kell");
  EXPECT_TRUE(page().element("#chLoginRow").visible);
  EXPECT_FALSE(page().element("#chSendRow").visible);
  for (const auto& s : screen_sizes) {
    page().resize(s.width, s.height);
    for (const char* part : {".me-note", "#chIn"}) expect_inside_panel(part, "#meBox");
    expect_inside_panel("#chIn2");
    page().screenshot("chat-signed-out");
  }
  page().resize(1120, 700);

  page().set_answer("c_login_local", {{"signed_in", false}, {"need_browser", true}});
  page().set_answer("c_login", me_in, {.hold = true});
  click("#chIn");
  ASSERT_TRUE(page().wait_until("return !!document.getElementById('chCancel');"));
  EXPECT_NE(page().element("#meBox").text.find("Waiting for the Steam sign-in"), std::string::npos);
  EXPECT_NE(page().element("#toast").text.find("confirm once in the browser"), std::string::npos);
  for (const auto& s : screen_sizes) {
    page().resize(s.width, s.height);
    page().settle_paint();
    EXPECT_LE(page().element("#chCancel").box.right(), s.width);
    page().screenshot("chat-waiting");
  }
  EXPECT_EQ(page().release("c_login"), 1);
  ASSERT_TRUE(page().wait_until("return !!document.getElementById('chOut');"));
  EXPECT_TRUE(page().element("#chSendRow").visible);
  EXPECT_NE(page().element("#toast").text.find("Signed in as Brother Kell"), std::string::npos);

  page().set_answer("c_logout", me_out);
  click("#chOut");
  ASSERT_TRUE(page().wait_until("return !!document.getElementById('chIn');"));
  EXPECT_EQ(page().run("return localStorage.getItem('chNoAuto');"), "1");
}

TEST_F(ChatScreen, DevelopersTabReadsTheThreadAndShowsItsPictures) {
  start(me_in, {{"ok", true}, {"msgs", nlohmann::json::array()}});
  page().set_answer("fb_thread",
                    {{"messages",
                      {{{"id", 1}, {"author", "me"}, {"name", "Kell"}, {"ts", 1700000000}, {"text", "The game <crashes>"},
                        {"images", {"shot 1.png"}}},
                       {{"id", 2}, {"author", "dev"}, {"ts", 1700000600}, {"text", "Fixed in 1.3.1"}, {"images", nlohmann::json::array()}}}},
                     {"img_base", "https://127.0.0.1:1/i/"},
                     {"uid", "0123456789abcdef"}});
  click(".ch-tab[data-room=dev]");
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#fbMsgs .fb-msg').length === 2;"));
  EXPECT_FALSE(page().element("#chatPane").visible);
  EXPECT_EQ(page().element("#fbId").text, "id 01234567");
  EXPECT_EQ(page().run("return document.querySelector('#fbMsgs img').getAttribute('src');"),
            "https://127.0.0.1:1/i/shot%201.png?uid=0123456789abcdef");
  EXPECT_NE(page().element("#fbMsgs").text.find("The game <crashes>"), std::string::npos);
  // The picture button draws its own symbol: no font needed for it.
  EXPECT_EQ(page().element("#fbAttach").text, "Picture");
  EXPECT_TRUE(page().element("#fbAttach svg").visible);
  for (const auto& s : screen_sizes) {
    page().resize(s.width, s.height);
    page().settle_paint();
    expect_inside_panel("#fbSend");
    expect_inside_panel("#fbAttach");
    expect_inside_panel("#fbText");
    page().screenshot("chat-developers");
  }
  EXPECT_EQ(page().run("return localStorage.getItem('chRoom');"), "dev");
}

// Everything the chats and the card draw from texts follows a change of the language setting at
// once, not at the next reload: signed in with a thread from the developers, and signed out with
// an empty thread.
TEST_F(ChatScreen, ALanguageSwitchRedrawsTheCardTheChatsAndTheirTimes) {
  const nlohmann::json dev_thread = {{"messages", {{{"id", 2}, {"author", "dev"}, {"ts", 1700000600}, {"text", "Fixed"}}}},
                                     {"img_base", "https://127.0.0.1:1/i/"}, {"uid", "0123456789abcdef"}};
  const nlohmann::json no_thread = {{"messages", nlohmann::json::array()}};
  struct Row {
    const char* what;
    nlohmann::json me;
    nlohmann::json thread;
  };
  const std::vector<Row> rows = {{"signed in", me_in, dev_thread}, {"signed out", me_out, no_thread}};
  for (const auto& row : rows) {
    start(row.me, {{"ok", true}, {"msgs", {message(1, "Ann", "hello")}}, {"stats", {{"games", 10}, {"wins", 6}}}});
    nlohmann::json english = chat_status;
    english["lang"] = "en";
    page().set_answer("get_status", english);
    page().set_answer("fb_thread", row.thread);
    page().reload();
    ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 1 && "
                                  "!!document.querySelector('#meBox .me-btns');")) << row.what;
    click(".ch-tab[data-room=dev]");
    ASSERT_TRUE(page().wait_until("return !!document.querySelector('#fbMsgs .fb-msg, #fbMsgs .fb-empty');"));
    click(".ch-tab[data-room=all]");
    const std::string read = R"JS(
      const text = (css) => { const e = document.querySelector(css); return e ? e.textContent : null; };
      return { card: text('#meBox'), day: text('#chMsgs .ch-day'), time: text('#chMsgs .ch-time'),
               dev: text('#fbMsgs'), hint: document.getElementById('fbText').placeholder };
    )JS";
    const nlohmann::json before = page().run(read);

    nlohmann::json russian = chat_status;
    russian["lang"] = "ru";
    page().set_answer("get_status", russian);
    page().run("reload();");
    ASSERT_TRUE(page().wait_until("return document.documentElement.lang === 'ru';"));
    page().settle_paint();
    // What each part reads in Russian, from the page's own texts and formats.
    const nlohmann::json want = page().run(R"JS(
      const ts = 1700000060 * 1000;
      const signedIn = CH.me && CH.me.signed_in;
      return {
        card: signedIn ? 'Brother Kell' + T.ru.myStats + T.ru.chLogout + t('prGames', { n: 10, pct: 60 })
                       : T.ru.prNote + t('chLoginAs', { name: 'Kell' }),
        day: dateLong(ts), time: hm(ts),
        dev: signedIn ? T.ru.fbDev + ' · ' + dayTime(1700000600 * 1000) + 'Fixed' : T.ru.fbEmpty,
        hint: T.ru.fbPlaceholder };
    )JS");
    const nlohmann::json after = page().run(read);
    for (const char* part : {"card", "day", "time", "dev", "hint"}) {
      EXPECT_EQ(after[part], want[part]) << row.what << ": " << part;
      EXPECT_NE(after[part], before[part]) << row.what << ": " << part << " was Russian before the switch";
    }
    for (const auto& size : screen_sizes) {
      page().resize(size.width, size.height);
      page().screenshot(std::string("language-switch-") + (row.me["signed_in"] ? "in" : "out"));
    }
  }
}

// A long busy day of chat: thousands of messages pushed in bursts. Each list keeps its newest
// messages, the list on screen holds no more rows than that, in order, with the same rows and
// day headings a full redraw would draw, and the tab not in view counts every message it got.
TEST_F(ChatScreen, ABurstOfMessagesKeepsTheNewestRowsInOrderAndCountsTheUnseen) {
  constexpr int kBound = 500;
  const char* names[] = {"Vex", "Ann", "Orsk", "Lena", "Mik"};
  // Every fourth message goes to the RU room; ids grow, a minute apart, over about two days.
  auto burst = [&](int first, int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int id = first; id < first + count; ++id) {
      nlohmann::json m = message(id, names[id % 5], "m" + std::to_string(id));
      if (id % 4 == 0) m["room"] = "ru";
      list.push_back({{"e", "msg"}, {"d", m}});
    }
    return list;
  };
  // The rows on screen as the page drew them: day headings and message texts in order.
  const std::string drawn = R"JS(
    return Array.from(document.querySelectorAll('#chMsgs > :not(.ch-pad)'),
      (e) => (e.classList.contains('ch-day') ? 'day ' : '') + (e.querySelector('.ch-text') || e).textContent);
  )JS";
  for (const char* language : {"ru", "de"}) {
    ASSERT_TRUE(start_in(language)) << language;
    // Bursts small enough that the launcher hands the page every message of each.
    int ru = 0;
    for (int first = 1; first <= 3000; first += 300) {
      page().push_all("c_ev", burst(first, 300));
      ASSERT_TRUE(page().wait_until("return CH.msgs.all && CH.msgs.all.at(-1).id === arguments[0];", 60000,
                                    {first + 298}))
          << language << " burst " << first;
      for (int id = first; id < first + 300; ++id) ru += id % 4 == 0;
    }
    ASSERT_TRUE(page().wait_until("return CH.msgs.ru && CH.msgs.ru.at(-1).id === 3000;"));
    ASSERT_TRUE(this->drawn());
    nlohmann::json want_all = nlohmann::json::array();
    for (int id = 3000; want_all.size() < kBound; --id)
      if (id % 4 != 0) want_all.insert(want_all.begin(), "m" + std::to_string(id));
    nlohmann::json texts = page().run(
        "return Array.from(document.querySelectorAll('#chMsgs .ch-msg .ch-text'), (e) => e.textContent);");
    // The newest rows are drawn in order: a stretch at the list's end, far fewer than it holds.
    ASSERT_TRUE(texts.size() >= 60 && texts.size() < kBound) << language << ": " << texts.size() << " rows";
    EXPECT_EQ(texts, nlohmann::json(want_all.end() - static_cast<std::ptrdiff_t>(texts.size()), want_all.end()))
        << language;
    const nlohmann::json appended = page().run(drawn);
    page().run("chRender(); return true;");
    ASSERT_TRUE(this->drawn());
    EXPECT_EQ(page().run(drawn), appended) << language << ": rows drawn one by one differ from a full redraw";
    EXPECT_EQ(page().run("return [CH.msgs.all.length, CH.msgs.ru.length];"), (nlohmann::json{kBound, kBound}));
    EXPECT_EQ(page().run("return document.querySelector('.ch-tab[data-room=ru]').getAttribute('data-n');"),
              std::to_string(ru)) << language;
    EXPECT_EQ(page().run("return document.querySelector('.ch-tab[data-room=all]').getAttribute('data-n');"), nullptr);
    page().settle_paint();
    page().screenshot(std::string("chat-burst-") + language);

    click(".ch-tab[data-room=ru]");
    ASSERT_TRUE(this->drawn());
    EXPECT_LT(page().run("return document.querySelectorAll('#chMsgs .ch-msg').length;").get<int>(), kBound);
    EXPECT_EQ(page().run("return document.querySelector('#chMsgs .ch-msg:last-of-type .ch-text').textContent;"), "m3000");
    EXPECT_EQ(page().run("return document.querySelector('.ch-tab[data-room=ru]').getAttribute('data-n');"), nullptr);
    page().push_all("c_ev", burst(3001, 2));
    ASSERT_TRUE(page().wait_until("return document.querySelector('.ch-tab[data-room=all]').getAttribute('data-n') === '2';"))
        << language;
  }
}

// A player scrolled up reading back the history while the chat runs on: the rows read back stay
// where they are, however many live messages arrive below; back at the newest, or on another
// tab, the list returns to its bound; a mention of the player is marked after the player's own
// messages left the list.
TEST_F(ChatScreen, ReadingBackKeepsTheRowsReadWhileLiveMessagesArrive) {
  constexpr int kBound = 500;
  auto live = [](int first, int last, const std::string& text = "") {
    nlohmann::json list = nlohmann::json::array();
    for (int id = first; id <= last; ++id)
      list.push_back({{"e", "msg"}, {"d", message(id, "Vex", text.empty() ? "m" + std::to_string(id) : text)}});
    return list;
  };
  nlohmann::json older = nlohmann::json::array();
  for (int id = 1; id <= 100; ++id) older.push_back(message(id, "Ann", "m" + std::to_string(id)));
  // The list: how many, the first and the last message's id, and whether the rows drawn are a
  // stretch of it in its order.
  auto state = [&] {
    nlohmann::json out = page().run(R"JS(
      const list = CH.msgs.all || [];
      return { held: list.length, first: list.length ? list[0].id : 0, last: list.length ? list.at(-1).id : 0 };
    )JS");
    out["same"] = rows_are_stretch();
    return out;
  };
  auto held = [](int count, int first, int last) {
    return nlohmann::json{{"held", count}, {"first", first}, {"last", last}, {"same", true}};
  };
  for (const char* language : {"ru", "de"}) {
    ASSERT_TRUE(start_in(language)) << language;
    // The newest 500, the first of them the player's own.
    nlohmann::json first = live(101, 600);
    first[0]["d"]["name"] = me_in["name"];
    first[0]["d"]["steam"] = me_in["steam"];
    first[0]["d"]["text"] = "m101";
    // In two bursts, each small enough that the launcher hands the page every message.
    page().push_all("c_ev", nlohmann::json(first.begin(), first.begin() + 250));
    ASSERT_TRUE(page().wait_until("return CH.msgs.all && CH.msgs.all.at(-1).id === 350;")) << language;
    page().push_all("c_ev", nlohmann::json(first.begin() + 250, first.end()));
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.length === 500 && "
                                  "document.querySelector('#chMsgs .ch-msg:last-of-type .ch-text').textContent === 'm600';"))
        << language;

    // Scrolled to the top: 100 older messages are read back above.
    page().set_answer("c_api", {{"ok", true}, {"msgs", older}});
    ASSERT_TRUE(scroll_to_list_end(true)) << language;
    page().run("document.getElementById('chMsgs').scrollTop = 0; return true;");
    ASSERT_TRUE(page().wait_until("return CH.msgs.all[0].id === 1;")) << language;
    // The room starts there: a view that reaches its first row asks for older ones and finds none.
    page().set_answer("c_api", {{"ok", true}, {"msgs", nlohmann::json::array()}});
    ASSERT_TRUE(page().wait_until("return !CH.older.all && !chDrawing();")) << language;
    ASSERT_TRUE(rows_are_stretch()) << language;
    page().settle_paint();
    const nlohmann::json reading = row_read();

    page().push_all("c_ev", live(601, 700));
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.at(-1).id === 700;")) << language;
    page().settle_paint();
    EXPECT_EQ(state(), held(700, 1, 700)) << language << ": live messages took rows read back";
    EXPECT_EQ(row_read(), reading) << language << ": the rows being read moved";
    page().screenshot(std::string("chat-reading-back-") + language);

    // Back at the newest: the list returns to its bound and the view stays at the end.
    ASSERT_TRUE(scroll_to_list_end(false)) << language;
    page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.length === arguments[0];", 60000, {kBound})) << language;
    EXPECT_EQ(state(), held(kBound, 201, 700)) << language;
    EXPECT_EQ(page().run("const box = document.getElementById('chMsgs'); "
                         "return box.scrollHeight - box.scrollTop - box.clientHeight <= 30;"),
              true)
        << language;

    // Scrolled up a little (no read back) as live messages arrive; another tab lets go.
    page().run("document.getElementById('chMsgs').scrollTop = 2000; return true;");
    ASSERT_TRUE(page().wait_until("return CH.held === 'all';")) << language;
    page().push_all("c_ev", live(701, 705));
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.at(-1).id === 705;")) << language;
    EXPECT_EQ(state(), held(505, 201, 705)) << language;
    click(".ch-tab[data-room=ru]");
    click(".ch-tab[data-room=all]");
    ASSERT_TRUE(drawn());
    EXPECT_EQ(state(), held(kBound, 206, 705)) << language;

    // The player's own message went with the bound; a mention of the player is still marked,
    // in the row added and in a full redraw.
    page().push_all("c_ev", live(706, 706, "@Brother Kell ready?"));
    const std::string marked = "return document.querySelectorAll('#chMsgs .ch-msg:last-of-type .mention.me').length;";
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.at(-1).id === 706;")) << language;
    EXPECT_EQ(page().run(marked), 1) << language;
    page().run("chRender(); return true;");
    EXPECT_EQ(page().run(marked), 1) << language << ": the redraw lost the mark";
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      expect_inside_panel("#chMsgs .ch-msg:last-of-type .mention.me");
      page().screenshot(std::string("chat-mention-") + language);
    }
  }
}

// A player scrolled up to read and left the chat running: the list keeps a bound, the row
// being read stays at its pixel while the list is trimmed at both ends (the rows held become a
// run of their own, the newest going on below them); read down from there, every message after
// them is drawn on the way to the newest.
TEST_F(ChatScreen, AHeldListStaysWithinItsBoundAndTheRowReadStaysPut) {
  constexpr int kHeldBound = 1500;
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 500));
  const nlohmann::json reading = scroll_up_to_read();
  ASSERT_FALSE(reading.is_null());

  ASSERT_TRUE(push_live(501, 2500));
  ASSERT_TRUE(drawn());
  page().settle_paint();
  const nlohmann::json held = page().run(R"JS(
    return { held: CH.msgs.all.length,
             apart: CH.runs.all.live !== CH.runs.all.shown && CH.runs.all.live.msgs.at(-1).id === 2500 };
  )JS");
  EXPECT_EQ(held, (nlohmann::json{{"held", kHeldBound}, {"apart", true}}));
  EXPECT_TRUE(rows_are_stretch());
  EXPECT_EQ(row_read(), reading) << "the row being read moved";
  page().screenshot("chat-held-bound");

  // Read down: at the end of the rows held the messages after them are read, a page at a time,
  // a row below saying so meanwhile, until they meet the newest; every message on the way is
  // drawn, none skipped. Only the end of the newest run lets go.
  page().set_answer("c_api", nullptr, {.hold = true});
  page().clear_calls();
  answered_.clear();
  const std::string rows_js = R"JS(
    const rows = Array.from(document.querySelectorAll('#chMsgs .ch-msg .ch-text'), (e) => Number(e.textContent.slice(1)));
    return { first: rows[0], last: rows.at(-1), whole: rows.every((id, i) => i === 0 || id === rows[i - 1] + 1),
             more: (document.querySelector('#chMsgs .ch-more') || {}).textContent || null };
  )JS";
  int last = page().run("return CH.msgs.all.at(-1).id;").get<int>();
  ASSERT_LT(last, 2000);
  for (int round = 0; round < 10 && page().run("return CH.held;") == "all"; ++round) {
    ASSERT_TRUE(scroll_to_list_end(false));
    page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
    ASSERT_TRUE(page().wait_until("return CH.held === null || CH.down.all;"));
    if (page().run("return CH.held;").is_null()) break;
    const nlohmann::json before = page().run(rows_js);
    EXPECT_EQ(before["more"], "Loading newer messages…");
    if (round == 0) {
      page().settle_paint();
      page().screenshot("chat-reading-down");
    }
    const auto asked = held_calls();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, "msgs?room=all&after=" + std::to_string(last));
    nlohmann::json msgs = nlohmann::json::array();
    for (int id = last + 1; id <= std::min(2500, last + 400); ++id) msgs.push_back(message(id, "Vex", "m" + std::to_string(id)));
    answered_.insert(asked[0].first);
    page().settle(asked[0].first, {{"ok", true}, {"msgs", msgs}});
    ASSERT_TRUE(page().wait_until("return !CH.down.all;"));
    ASSERT_TRUE(drawn());
    const nlohmann::json after = page().run(rows_js);
    EXPECT_EQ(after["whole"], true) << after;
    EXPECT_LE(after["first"].get<int>(), last + 1) << after;
    EXPECT_GT(after["last"].get<int>(), last) << after;
    last = page().run("return CH.msgs.all.at(-1).id;").get<int>();
  }
  EXPECT_EQ(last, 2500);
  ASSERT_TRUE(scroll_to_list_end(false));
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
  ASSERT_TRUE(page().wait_until("return CH.held === null && document.querySelectorAll('#chMsgs .ch-msg').length <= 500;"));
  ASSERT_TRUE(drawn());
  page().settle_paint();
  EXPECT_LE(above_newest(), 30);
  const nlohmann::json end = page().run(rows_js);
  EXPECT_GE(end["first"].get<int>(), 2001) << end;
  EXPECT_EQ(end, (nlohmann::json{{"first", end["first"]}, {"last", 2500}, {"whole", true}, {"more", nullptr}}));
}

// A player reading back through a long held list with the scroll bar: the document holds only a
// stretch of rows around the view, whatever the list holds, and a page at a time up to the
// oldest message and down again to the newest shows every message in order, none skipped.
TEST_F(ChatScreen, ALongHeldListKeepsAStretchOfRowsDrawnAndReadsWholeBothWays) {
  constexpr int kHeld = 1500;
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 500));
  ASSERT_FALSE(scroll_up_to_read().is_null());
  ASSERT_TRUE(push_live(501, kHeld));
  ASSERT_TRUE(page().wait_until("return CH.msgs.all.length === arguments[0] && CH.held === 'all';", 60000, {kHeld}));
  ASSERT_TRUE(drawn());
  page().run("window.scrolls = 0; document.getElementById('chMsgs').addEventListener('scroll', () => { window.scrolls += 1; }); "
             "return true;");
  // The ids of the rows on screen, and the number of rows drawn.
  const std::string on_screen = R"JS(
    const box = document.getElementById('chMsgs');
    const r = box.getBoundingClientRect();
    const rows = Array.from(box.querySelectorAll('.ch-msg'));
    const ids = rows.filter((e) => e.getBoundingClientRect().bottom > r.top && e.getBoundingClientRect().top < r.bottom)
                    .map((e) => Number(e.querySelector('.ch-text').textContent.slice(1)));
    return { ids, rows: rows.length };
  )JS";
  // Moves the view a page up or down as a drag of the scroll bar does; once the page is done
  // with that scroll, answers the ids of the rows on screen and the number of rows drawn, or
  // null when the view could not move further.
  auto page_move = [&](bool up) -> nlohmann::json {
    const nlohmann::json moved = page().run(R"JS(
      const box = document.getElementById('chMsgs');
      const from = box.scrollTop;
      box.scrollTop = from + (arguments[0] ? -1 : 1) * (box.clientHeight - 40);
      return { moved: Math.abs(box.scrollTop - from) >= 1, scrolls: window.scrolls };
    )JS", {up});
    if (!moved["moved"].get<bool>()) return nullptr;
    EXPECT_TRUE(page().wait_until("return window.scrolls > arguments[0] && !chDrawing() && !CH.older.all;", 60000,
                                  {moved["scrolls"]}));
    page().settle_paint();
    return page().run(on_screen);
  };
  // Pages up to the oldest, then down to the newest: each page's rows follow on one another, and
  // the second pass shows every message held.
  for (const bool up : {true, false}) {
    std::vector<int> seen = page().run(on_screen)["ids"].get<std::vector<int>>();
    int most = 0;
    for (int n = 0; n < 1000; ++n) {
      const nlohmann::json at = page_move(up);
      if (at.is_null()) break;
      most = std::max(most, at["rows"].get<int>());
      const auto ids = at["ids"].get<std::vector<int>>();
      ASSERT_FALSE(ids.empty());
      for (size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1) << "rows out of order on screen";
      if (!seen.empty()) {
        // The page moved by less than the view's height: it shares a row with the one before.
        if (up) ASSERT_GE(ids.back() + 1, seen.front()) << "messages skipped above " << seen.front();
        else ASSERT_LE(ids.front() - 1, seen.back()) << "messages skipped below " << seen.back();
      }
      if (seen.empty()) seen = ids;
      else if (up) seen.insert(seen.begin(), ids.begin(), ids.end() - std::min<size_t>(ids.size(), ids.back() - seen.front() + 1));
      else seen.insert(seen.end(), ids.begin() + std::min<size_t>(ids.size(), seen.back() - ids.front() + 1), ids.end());
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(up ? seen.front() : seen.back(), up ? 1 : kHeld) << (up ? "up" : "down");
    if (!up) EXPECT_EQ(seen.size(), static_cast<size_t>(kHeld)) << "down from the oldest";
    // The rows drawn stay a stretch around the view, far fewer than the messages held.
    EXPECT_LE(most, 400) << (up ? "up" : "down");
  }
}

// A busy room, the view at the newest: each turn of the wheel up holds the list at once, while its
// smooth scroll is still inside the band at the end where the view counts as following, so that
// a message arriving meanwhile never pins the view back to the newest.
TEST_F(ChatScreen, FourWheelClicksUpInABusyRoomHoldTheViewEveryTime) {
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 300));
  ASSERT_TRUE(drawn());
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; "
             "window.scrolls = 0; box.addEventListener('scroll', () => { window.scrolls += 1; }); return true;");
  int id = 300;
  for (int click_no = 0; click_no < 4; ++click_no) {
    if (click_no == 0) {
      EXPECT_EQ(page().run("return CH.held;"), nullptr);
    }
    page().run("document.getElementById('chMsgs').dispatchEvent(new WheelEvent('wheel', { deltaY: -53, bubbles: true })); "
               "return true;");
    // The wheel's smooth scroll in steps of a few pixels, a message arriving after each.
    for (int step = 0; step < 3; ++step) {
      const int scrolls = page().run("return window.scrolls;").get<int>();
      page().run("document.getElementById('chMsgs').scrollTop -= 4; return true;");
      ASSERT_TRUE(page().wait_until("return window.scrolls > arguments[0];", 60000, {scrolls}));
      ++id;
      page().push_all("c_ev", nlohmann::json::array({{{"e", "msg"}, {"d", message(id, "Vex", "m" + std::to_string(id))}}}));
      ASSERT_TRUE(page().wait_until("return CH.msgs.all.at(-1).id === arguments[0];", 60000, {id}));
      page().settle_paint();
      EXPECT_EQ(page().run("return CH.held;"), "all") << "click " << click_no << ", step " << step;
    }
  }
  // Twelve messages arrived below while the wheel moved up 48 pixels: none pulled the view down.
  EXPECT_GT(above_newest(), 48);
  // The player's own scroll down to the end lets go.
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
  ASSERT_TRUE(page().wait_until("return CH.held === null;"));
}

// The view follows the newest through a change of the window's size, and opens at the newest
// however soon after the start the window changes.
TEST_F(ChatScreen, AResizeAtTheNewestKeepsFollowing) {
  nlohmann::json history = nlohmann::json::array();
  for (int id = 1; id <= 100; ++id)
    history.push_back(message(id, "Ann", "a longer line " + std::to_string(id) + " that wraps once the chat grows narrow"));
  start(me_in, {{"ok", true}, {"msgs", history}}, 1600, 1000);
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 100;"));
  ASSERT_TRUE(push_live(101, 400));
  page().settle_paint();
  EXPECT_LE(above_newest(), 30);
  page().resize(900, 600);
  page().settle_paint();
  EXPECT_LE(above_newest(), 30) << "the resize left the newest";
  EXPECT_EQ(page().run("return CH.held;"), nullptr);
  ASSERT_TRUE(push_live(401, 430));
  page().settle_paint();
  EXPECT_LE(above_newest(), 30) << "live messages after the resize are out of view";
  page().resize(1600, 1000);
  page().settle_paint();
  EXPECT_LE(above_newest(), 30);

  // The newest row grows where the view stands (laid out anew at another width) with no scroll:
  // the next message's step still finds the view following, and takes it to the newest.
  page().run("document.querySelector('#chMsgs .ch-msg:last-of-type').style.height = '300px'; return true;");
  ASSERT_GT(above_newest(), 200);
  ASSERT_TRUE(push_live(431, 431));
  page().settle_paint();
  EXPECT_EQ(page().run("return CH.held;"), nullptr) << "a row grown under the view held the list";
  EXPECT_LE(above_newest(), 30) << "the message after a row grew is out of view";

  // The content grows shorter than the view's place, so the browser takes the view up with its
  // end, then grows again: a layout the page hears of before any scroll event comes (a font that
  // came) finds the view moved, which is no scroll of the player's.
  const nlohmann::json went_up = page().run(R"JS(
    const box = document.getElementById('chMsgs');
    const last = box.querySelector('.ch-msg:last-of-type');
    const at = box.scrollTop;
    last.style.overflow = 'hidden';
    last.style.height = '1px';
    const up = at - box.scrollTop;
    last.style.height = '400px';
    box.scrollHeight;
    document.fonts.dispatchEvent(new Event('loadingdone'));
    return up;
  )JS");
  ASSERT_GT(went_up.get<double>(), 10) << "the shorter content did not move the view";
  page().settle_paint();
  EXPECT_EQ(page().run("return CH.held;"), nullptr) << "the browser's move to a shorter end held the list";
  EXPECT_LE(above_newest(), 30) << "the view stayed above the newest after the content grew again";

  // Made small right after the start.
  page().reload();
  page().resize(900, 600);
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 100;"));
  // Rows laid out at the new width for the first time may still be coming near the screen: the
  // view settles at the newest once they have.
  EXPECT_TRUE(page().wait_until("const box = document.getElementById('chMsgs'); "
                                "return box.scrollHeight - box.scrollTop - box.clientHeight <= 30;"))
      << "the chat opened away from the newest: " << above_newest() << " px, held "
      << page().run("return CH.held;").dump();
  page().settle_paint();
  EXPECT_LE(above_newest(), 30) << "the chat opened away from the newest";
  page().screenshot("chat-opens-at-newest");
}

// A new author is marked in the rows that mention them without the list being drawn again.
TEST_F(ChatScreen, ANewAuthorIsMarkedWhereMentionedWithoutARedraw) {
  ASSERT_TRUE(start_in("en"));
  page().push("c_ev", {{"e", "msg"}, {"d", message(1, "Ann", "hi @Newcomer Two and @Newcomer")}});
  page().push("c_ev", {{"e", "msg"}, {"d", message(2, "Ann", "nobody here")}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 2;"));
  page().run("window.keptRow = document.querySelectorAll('#chMsgs .ch-msg')[1]; return true;");
  const std::string marks = "return Array.from(document.querySelectorAll('#chMsgs .mention'), (e) => e.textContent);";
  EXPECT_EQ(page().run(marks), nlohmann::json::array());
  page().push("c_ev", {{"e", "msg"}, {"d", message(3, "Newcomer", "hello")}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .mention').length === 2;"));
  page().push("c_ev", {{"e", "msg"}, {"d", message(4, "Newcomer Two", "hello too")}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 4;"));
  EXPECT_EQ(page().run(marks), (nlohmann::json{"@Newcomer Two", "@Newcomer"}));
  EXPECT_EQ(page().run("return keptRow.isConnected;"), true) << "the list was drawn again";
  // Both after a paint: a row drawn is laid out whole for its first frame (class "fresh").
  page().settle_paint();
  const nlohmann::json drawn = page().run("return document.getElementById('chMsgs').innerHTML;");
  page().run("chRender(); return true;");
  page().settle_paint();
  EXPECT_EQ(page().run("return document.getElementById('chMsgs').innerHTML;"), drawn) << "differs from a full redraw";
}

// More messages of a room arrive at once than the launcher keeps waiting for the page: the
// room is read again from the newest message it held before, and the messages dropped on the
// way fill their place in a list held for reading, the row read staying put.
TEST_F(ChatScreen, ARoomWhoseMessagesWereDroppedIsReadAgain) {
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 500));
  const nlohmann::json reading = scroll_up_to_read();
  ASSERT_FALSE(reading.is_null());
  nlohmann::json history = nlohmann::json::array();
  nlohmann::json burst = nlohmann::json::array();
  for (int id = 501; id <= 1100; ++id) {
    history.push_back(message(id, "Vex", "m" + std::to_string(id)));
    burst.push_back({{"e", "msg"}, {"d", history.back()}});
  }
  page().set_answer("c_api", {{"ok", true}, {"msgs", history}});
  page().clear_calls();
  page().push_all("c_ev", burst);
  ASSERT_TRUE(page().wait_until("return CH.msgs.all.length === 1100;", 60000)) << page().run("return CH.msgs.all.length;");
  std::vector<std::string> reads;
  for (const auto& c : page().calls("c_api")) reads.push_back(c["args"]["path"]);
  EXPECT_EQ(reads, std::vector<std::string>{"msgs?room=all&after=500"});
  ASSERT_TRUE(drawn());
  page().settle_paint();
  EXPECT_TRUE(rows_are_stretch());
  EXPECT_EQ(page().run("return CH.msgs.all.every((m, i) => m.id === i + 1);"), true);
  EXPECT_EQ(row_read(), reading) << "the row being read moved";
}

// The rooms' history as a scripted service keeps it, ids not one after the other: the answer
// to each history path, and the messages as the stream pushes them.
class ChatHistory {
 public:
  explicit ChatHistory(int count = 0) { add(count); }

  // Adds `count` messages to `room`; answers them.
  std::vector<nlohmann::json> add(int count, const std::string& room = "all") {
    std::vector<nlohmann::json> out;
    for (int i = 0; i < count; ++i) {
      ++n_;
      const int id = 1000 + n_ * 3 + n_ % 2;
      rooms_[room].push_back(id);
      out.push_back(message(id, "Vex", "m" + std::to_string(id)));
      out.back()["room"] = room;
    }
    return out;
  }
  // The answer to a history path as the rooms stand now.
  nlohmann::json answer(const std::string& path) const {
    auto number = [&](const std::string& key) -> long {
      const auto at = path.find("&" + key + "=");
      return at == std::string::npos ? -1 : std::atol(path.c_str() + at + key.size() + 2);
    };
    const auto start = path.find("room=") + 5;
    const std::string room = path.substr(start, path.find('&', start) - start);
    const long before = number("before"), after = number("after");
    std::vector<int> pick;
    if (auto it = rooms_.find(room); it != rooms_.end())
      for (int id : it->second)
        if ((after < 0 || id > after) && (before < 0 || id < before)) pick.push_back(id);
    if (after < 0 && pick.size() > 100) pick.erase(pick.begin(), pick.end() - 100);
    nlohmann::json msgs = nlohmann::json::array();
    for (int id : pick) {
      msgs.push_back(message(id, "Vex", "m" + std::to_string(id)));
      msgs.back()["room"] = room;
    }
    return {{"ok", true}, {"msgs", msgs}};
  }
  std::vector<int> ids(const std::string& room = "all") const {
    auto it = rooms_.find(room);
    return it == rooms_.end() ? std::vector<int>{} : it->second;
  }

 private:
  int n_ = 0;
  std::map<std::string, std::vector<int>> rooms_;
};

// A busy room and a player going back to the newest, then staying there, scrolling up a little
// onto the rows that came live, up to the old end of the rows shown (an older page is read), or
// to another room and back, while a read again after lost events (and the older page) is
// answered late, fails or never comes. Lateness is the number of live messages pushed before
// the test lets the held answer go (the rate times the delay). After every step the rows shown
// are one stretch of the service's ids, the row being read stays within 2 px, and the room
// never shows empty. The whole cross product runs in tests/ui/chat_runs.test.mjs against the
// same rules; here a representative part of it runs in the web view.
TEST_F(ChatScreen, TheRunShownStaysWholeWhateverTheAnswersTiming) {
  enum class Way { Stay, LiveRows, OldRows, Switch };
  struct Row {
    const char* late;
    int rate;          // messages a second
    double seconds;    // how late the answers come; 0: they fail; -1: they never come
    Way way;
  };
  const Row rows[] = {
      {"3 s late", 50, 3, Way::Stay},       {"3 s late", 50, 3, Way::LiveRows},
      {"3 s late", 50, 3, Way::OldRows},    {"3 s late", 50, 3, Way::Switch},
      {"1 s late", 20, 1, Way::LiveRows},   {"1 s late", 20, 1, Way::OldRows},
      {"0.3 s late", 5, 0.3, Way::Stay},    {"failing", 20, 0, Way::OldRows},
      {"failing", 20, 0, Way::Switch},      {"hanging", 5, -1, Way::LiveRows},
  };
  const char* const ways[] = {"stays at the newest", "scrolls up onto rows that came live",
                              "scrolls up onto old rows above the old end", "switches room and back"};
  const std::string look = R"JS(
    const index = new Map(arguments[0].map((id, i) => [id, i]));
    const box = document.getElementById('chMsgs');
    const rows = Array.from(box.querySelectorAll('.ch-msg'));
    const ids = rows.map((r) => Number(r.querySelector('.ch-text').textContent.slice(1)));
    const first = index.get(ids[0]);
    const row = arguments[1] ? rows.find((r) => r.querySelector('.ch-text').textContent === arguments[1]) : null;
    return { whole: ids.length > 0 && ids.every((id, i) => index.get(id) === first + i), rows: ids.length,
             from: ids[0] || 0, to: ids.at(-1) || 0, empty: !!box.querySelector('.ch-empty'),
             top: row ? row.getBoundingClientRect().top - box.getBoundingClientRect().top : null };
  )JS";
  for (const auto& row : rows) {
    const std::string at = std::string(row.late) + ", " + std::to_string(row.rate) + "/s, " +
                           ways[static_cast<int>(row.way)];
    ChatHistory service(300);
    start_held();
    auto waiting = [&] { return held_calls(); };
    auto answer_all = [&](bool fail) { answer_held(service, fail); };
    answer_all(false);
    ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 100;")) << at;
    nlohmann::json reading = nullptr;
    auto check = [&](const std::string& when) {
      page().settle_paint();
      nlohmann::json ids = service.ids();
      const nlohmann::json seen = page().run(look, {ids, reading.is_null() ? nlohmann::json(nullptr) : reading["text"]});
      EXPECT_TRUE(seen["whole"] == true && seen["rows"].get<int>() > 0 && seen["empty"] == false)
          << at << ", " << when << ": " << seen.dump();
      if (!reading.is_null()) {
        EXPECT_TRUE(seen["top"].is_number() && std::abs(seen["top"].get<double>() - reading["top"].get<double>()) <= 2)
            << at << ", " << when << ": the row read " << reading.dump() << " moved: " << seen.dump();
      }
    };
    auto live = [&](int count) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& m : service.add(count)) list.push_back({{"e", "msg"}, {"d", m}});
      page().push_all("c_ev", list);
      page().push("probe", service.ids().back());
      page().run("if (!window.probeOn) { window.probeOn = true; pageBridge.event.listen('probe', (e) => { window.probe = e.payload; }); } "
                 "return true;");
      return page().wait_until("return CH.runs.all.live.ids.has(arguments[0]);", 60000, {service.ids().back()});
    };
    ASSERT_TRUE(live(200)) << at;
    // Scrolled up to read, more live messages below, then back at the newest: it shows at once.
    ASSERT_FALSE(scroll_up_to_read().is_null()) << at;
    ASSERT_TRUE(live(100)) << at;
    answer_all(false);
    ASSERT_TRUE(scroll_to_list_end(false)) << at;
    page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
    ASSERT_TRUE(page().wait_until("return CH.held === null;")) << at;
    page().settle_paint();
    EXPECT_LE(above_newest(), 30) << at;
    EXPECT_EQ(page().run(look, {nlohmann::json(service.ids()), nullptr})["to"], service.ids().back()) << at;
    for (const auto& w : waiting())
      EXPECT_EQ(w.second.find("msgs?room=all&"), std::string::npos) << at << ": the return to the newest waits for " << w.second;
    // The launcher drops 30 of the room's messages in one delivery: the room is read again.
    ASSERT_TRUE(live(530)) << at;
    ASSERT_TRUE(read_again_asked("all")) << at << ": the room was not read again";
    check("after the loss");
    if (row.way == Way::LiveRows) {
      page().run("document.getElementById('chMsgs').scrollTop -= 150; return true;");
      ASSERT_TRUE(page().wait_until("return CH.held === 'all';")) << at;
    } else if (row.way == Way::OldRows) {
      // Up to the old end of the rows shown.
      ASSERT_TRUE(scroll_to_list_end(true)) << at;
      page().run("document.getElementById('chMsgs').scrollTop = 0; return true;");
      ASSERT_TRUE(page().wait_until("return CH.held === 'all' && CH.older.all;")) << at;
    } else if (row.way == Way::Switch) {
      click(".ch-tab[data-room=ru]");
      click(".ch-tab[data-room=all]");
    }
    if (row.way == Way::LiveRows || row.way == Way::OldRows) {
      page().settle_paint();
      reading = row_read();
      if (row.way == Way::OldRows && std::string(row.late) == "3 s late") page().screenshot("chat-held-late-during");
    }
    check("the way taken");
    // The answers come late: the room goes on meanwhile, in bursts of a fifth of a second.
    const int late = row.seconds > 0 ? static_cast<int>(row.rate * row.seconds) : row.rate * 3;
    for (int sent = 0; sent < late; sent += std::max(1, row.rate / 5)) {
      ASSERT_TRUE(live(std::max(1, row.rate / 5))) << at;
      check("while the answers wait");
    }
    if (row.seconds >= 0) answer_all(row.seconds == 0);
    page().settle_paint();
    check("once the answers came");
    if (row.way == Way::OldRows && std::string(row.late) == "3 s late") page().screenshot("chat-held-late-after");
    ASSERT_TRUE(live(20)) << at;
    check("after more live messages");
    if (row.seconds > 0) {
      // The loss is filled: one run from before it to the newest.
      EXPECT_EQ(page().run("return CH.runs.all.runs.length;"), 1)
          << at << ": " << page().run("return CH.runs.all.runs.map((r) => [r.msgs[0] && r.msgs[0].id, r.msgs.length && r.msgs.at(-1).id, r === CH.runs.all.live, r === CH.runs.all.shown]);")
          << " " << page().calls("c_api").dump();
    }
  }
}

// Messages to a room the player does not look at, more at once than the launcher keeps waiting:
// the room is read again, late or after a failure, while it keeps coming and the list's bound
// drops messages already counted. Each message counts once, by id, however it arrived.
TEST_F(ChatScreen, UnseenMessagesCountOnceEachWhateverTheReadAgain) {
  struct Row {
    const char* what;
    std::vector<std::string> rooms;  // the rooms fed
    bool developers;                 // the Developers tab open (else General)
    int after;                       // live messages a room gets before the read again is answered
    bool fail_once;
  };
  const Row rows[] = {
      {"the bound drops counted messages before the read again", {"ru"}, false, 600, false},
      {"two rooms lose events together", {"ru", "en"}, false, 150, false},
      {"ALL with Developers open", {"all"}, true, 150, false},
      {"a read again that fails once", {"ru"}, false, 50, true},
  };
  for (const auto& row : rows) {
    ChatHistory service;
    for (const auto& room : row.rooms) service.add(10, room);
    start_held();
    if (row.developers) click(".ch-tab[data-room=dev]");
    // The start's reads, answered as they come.
    ASSERT_TRUE(eventually([&] {
      answer_held(service, false);
      return page().run("return arguments[0].every((r) => (CH.msgs[r] || []).length === 10);",
                      nlohmann::json::array({nlohmann::json(row.rooms)})) == true;
    })) << row.what;
    // 600 messages a room in one go: the launcher hands on the newest 500 of each.
    nlohmann::json burst = nlohmann::json::array();
    for (const auto& room : row.rooms)
      for (const auto& m : service.add(600, room)) burst.push_back({{"e", "msg"}, {"d", m}});
    page().push_all("c_ev", burst);
    for (const auto& room : row.rooms) ASSERT_TRUE(read_again_asked(room)) << row.what << ": " << room;
    if (row.fail_once) {
      answer_held(service, true);
      for (const auto& room : row.rooms) ASSERT_TRUE(read_again_asked(room)) << row.what << ": not tried again";
    }
    // The rooms keep coming in bursts small enough to arrive whole, then the answers come.
    for (int sent = 0; sent < row.after; sent += 50) {
      nlohmann::json more = nlohmann::json::array();
      for (const auto& room : row.rooms)
        for (const auto& m : service.add(50, room)) more.push_back({{"e", "msg"}, {"d", m}});
      page().push_all("c_ev", more);
    }
    const int last = service.ids(row.rooms.back()).back();
    ASSERT_TRUE(page().wait_until("return CH.runs[arguments[0]].live.ids.has(arguments[1]);", 60000,
                                  {row.rooms.back(), last}))
        << row.what;
    answer_held(service, false);
    const int want = 600 + row.after;
    for (const auto& room : row.rooms) {
      EXPECT_TRUE(page().wait_until("return CH.runs[arguments[0]].runs.length === 1;", 60000, {room}))
          << row.what << ": " << room << " was not joined";
      page().settle_paint();
      const std::string tab = row.developers ? "all" : room;
      EXPECT_EQ(page().run("return chBadge(arguments[0]);", {tab}), want) << row.what << ": " << room;
      EXPECT_EQ(page().run("return document.querySelector(`.ch-tab[data-room=${arguments[0]}]`).getAttribute('data-n');",
                           {tab}),
                want > 999 ? "999+" : std::to_string(want))
          << row.what << ": " << room;
    }
  }
}

// More messages than the launcher keeps waiting come to a room not open that held nothing, to
// one that held some, then to the open room: read again, a room not open counts every message
// the player missed; the open room counts none.
TEST_F(ChatScreen, ARoomReadAgainCountsEveryMessageNotSeen) {
  ASSERT_TRUE(start_in("en"));
  // Resolves `readDone` once each history read has been taken in.
  page().run(R"JS(
    const load = chLoad;
    window.readDone = 0;
    chLoad = async (...args) => { try { return await load(...args); } finally { window.readDone += 1; } };
    return true;
  )JS");
  struct Row {
    const char* room;
    int held;  // messages the room holds before the burst
    nlohmann::json badge;
    const char* read;  // the read again: after which id, from this row's own ids
  };
  // The empty room is first: the stream has brought nothing yet, and the room's history was
  // read empty, so all it missed is read.
  const Row rows[] = {{"en", 0, "600", "0"}, {"ru", 10, "610", "10"}, {"all", 10, nullptr, "10"}};
  int id0 = 0;
  for (const auto& row : rows) {
    auto burst = [&](int first, int last) {
      nlohmann::json list = nlohmann::json::array();
      for (int id = first; id <= last; ++id) {
        nlohmann::json m = message(id0 + id, "Vex", "m" + std::to_string(id0 + id));
        m["room"] = row.room;
        list.push_back({{"e", "msg"}, {"d", m}});
      }
      return list;
    };
    if (row.held > 0) {
      page().push_all("c_ev", burst(1, row.held));
      ASSERT_TRUE(page().wait_until("return (CH.msgs[arguments[0]] || []).length === arguments[1];", 60000,
                                    {row.room, row.held}))
          << row.room;
    }
    nlohmann::json history = nlohmann::json::array();
    for (const auto& e : burst(row.held + 1, row.held + 600)) history.push_back(e["d"]);
    page().set_answer("c_api", {{"ok", true}, {"msgs", history}});
    page().clear_calls();
    const int reads = page().run("return readDone;").get<int>();
    page().push_all("c_ev", burst(row.held + 1, row.held + 600));
    ASSERT_TRUE(page().wait_until("return readDone > arguments[0];", 60000, {reads})) << row.room;
    std::vector<std::string> paths;
    for (const auto& c : page().calls("c_api")) paths.push_back(c["args"]["path"]);
    const std::string from = row.held ? std::to_string(id0 + std::atoi(row.read)) : row.read;
    EXPECT_EQ(paths, std::vector<std::string>{std::string("msgs?room=") + row.room + "&after=" + from});
    EXPECT_EQ(page().run("return document.querySelector(`.ch-tab[data-room=${arguments[0]}]`).getAttribute('data-n');",
                         {row.room}),
              row.badge)
        << row.room;
    id0 += 1000;
  }
}

// Unread badges of up to four characters on every chat tab: every tab, its badge and the logs
// button stay on one line inside the panel, none cut or covering another, and the strip keeps
// the height it has without them, in every language at 900×600 and 1600×1000.
TEST_F(ChatScreen, TheChatHeaderKeepsEveryTabAndBadgeOnOneLine) {
  const std::string strip = R"JS(
    const tabs = Array.from(document.querySelectorAll('.ch-tab'), (e) => e.getBoundingClientRect());
    return { tops: [...new Set(tabs.map((b) => Math.round(b.top)))].length,
             height: Math.round(document.querySelector('#newsBox .ph').getBoundingClientRect().height) };
  )JS";
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    ASSERT_TRUE(start_in(language)) << language;
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().run("CH.unread = {}; chUnread(); return true;");
      page().resize(size.width, size.height);
      page().settle_paint();
      const nlohmann::json bare = page().run(strip);
      page().run("CH.unread = { all: 347, ru: 1200, en: 999 }; chUnread(); return true;");
      page().settle_paint();
      const std::string at = std::string(language) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
      EXPECT_EQ(page().run("return Array.from(document.querySelectorAll('.ch-tab'), (b) => b.getAttribute('data-n'));"),
                (nlohmann::json{"347", "999+", "999", nullptr}))
          << at;
      const nlohmann::json badged = page().run(strip);
      EXPECT_EQ(badged["tops"], 1) << at << ": the tabs went onto more lines";
      EXPECT_EQ(badged["height"], bare["height"]) << at << ": the strip changed its height with the badges";
      for (const char* css : {".ch-tab[data-room=all]", ".ch-tab[data-room=ru]", ".ch-tab[data-room=en]",
                              ".ch-tab[data-room=dev]", "#sendLogsHome"}) {
        expect_inside_panel(css);
        EXPECT_EQ(page().run("const e = document.querySelector(arguments[0]); return e.scrollWidth <= e.clientWidth;", {css}),
                  true)
            << at << ": " << css << " is cut";
      }
      // No two of them overlap.
      EXPECT_EQ(page().run(R"JS(
        const boxes = Array.from(document.querySelectorAll('.ch-tab, #sendLogsHome'), (e) => e.getBoundingClientRect());
        return boxes.every((a, i) => boxes.every((b, j) => j <= i || a.right <= b.left + 0.5 || b.right <= a.left + 0.5 ||
                                                          a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5));
      )JS"),
                true)
          << at;
      expect_inside_panel("#chMsgs");
      page().screenshot(std::string("chat-header-badges-") + language);
    }
  }
}

// A player scrolled up to read, and the window changes its size: the row being read stays the
// view's top row.
TEST_F(ChatScreen, AResizeKeepsTheRowBeingRead) {
  // Lines of several lengths, which wrap differently at each width.
  nlohmann::json history = nlohmann::json::array();
  for (int id = 1; id <= 100; ++id) {
    std::string text = "line " + std::to_string(id);
    for (int i = 0; i < id % 6; ++i) text += " that wraps once the chat grows narrow";
    history.push_back(message(id, "Ann", text));
  }
  start(me_in, {{"ok", true}, {"msgs", history}}, 1600, 1000);
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 100;"));
  page().settle_paint();
  nlohmann::json reading = scroll_up_to_read();
  ASSERT_FALSE(reading.is_null());
  // The row read at the very top of the view.
  page().run("document.getElementById('chMsgs').scrollTop += arguments[0]; return true;", {reading["top"]});
  page().settle_paint();
  reading = row_read();
  ASSERT_EQ(reading["top"], 0);
  for (const auto& size : {WindowSize{900, 600}, WindowSize{1120, 700}, WindowSize{1600, 1000}}) {
    page().resize(size.width, size.height);
    page().settle_paint();
    EXPECT_EQ(row_read(), reading) << "at " << size.width << "x" << size.height;
    EXPECT_EQ(page().run("return CH.held;"), "all");
    page().screenshot("chat-held-resize");
  }
}

// The list can be laid out anew, and the page told so, before a scroll's own event comes (a
// drag of the scroll bar while a font comes, or any scroll on a busy machine): the view stays
// where the player put it and holds, from the newest and from a view held already.
TEST_F(ChatScreen, ALayoutSeenBeforeTheScrollsEventLeavesTheViewWhereThePlayerPutIt) {
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 400));
  ASSERT_TRUE(drawn());
  page().settle_paint();
  for (const char* from : {"the newest", "a held view"}) {
    if (std::string(from) == "a held view") ASSERT_FALSE(scroll_up_to_read().is_null());
    // The row the player put at the view's top, and where.
    const nlohmann::json put = page().run(R"JS(
      const box = document.getElementById('chMsgs');
      box.scrollTop = Math.round(box.scrollTop - 600);
      const top = box.getBoundingClientRect().top;
      const row = Array.from(box.querySelectorAll('.ch-msg')).find((r) => r.getBoundingClientRect().top >= top);
      document.fonts.dispatchEvent(new Event('loadingdone'));
      return { text: row.querySelector('.ch-text').textContent, top: row.getBoundingClientRect().top - top };
    )JS");
    EXPECT_TRUE(page().wait_until("return CH.held === 'all';")) << from;
    ASSERT_TRUE(drawn());
    page().settle_paint();
    const nlohmann::json read = row_read();
    EXPECT_EQ(read["text"], put["text"]) << from;
    EXPECT_NEAR(read["top"].get<double>(), put["top"].get<double>(), 2) << from;
  }
}

// The message box's hint fits the empty box in every language: no line cut off, no scroll bar.
TEST_F(ChatScreen, TheMessageBoxHintFitsInEveryLanguage) {
  for (const char* language : {"ru", "es", "fr", "de", "en"}) {
    ASSERT_TRUE(start_in(language)) << language;
    ASSERT_TRUE(push_live(1, 30));
    page().push("c_ev", {{"e", "msg"}, {"d", message(31, "Ann", "@Vex @Brother Kell ready?")}});
    ASSERT_TRUE(page().wait_until("return CH.msgs.all.at(-1).id === 31;"));
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      const nlohmann::json box = page().run(R"JS(
        const e = document.getElementById('chText');
        return { empty: e.value === '', hint: e.placeholder !== '', fits: e.scrollHeight <= e.clientHeight };
      )JS");
      EXPECT_EQ(box, (nlohmann::json{{"empty", true}, {"hint", true}, {"fits", true}}))
          << language << " at " << size.width << "x" << size.height << ": "
          << page().run("const e = document.getElementById('chText'); return [e.scrollHeight, e.clientHeight, e.clientWidth];");
      expect_inside_panel("#chText");
      expect_inside_panel("#chSend");
      EXPECT_LE(above_newest(), 30) << language;
      page().screenshot(std::string("chat-hint-") + language);
    }
  }
}

// A first read slow to answer leaves no blank list: it says the messages are coming. With the
// community service out of reach the empty chat says so, as the Online block beside it
// does, instead of calling the room quiet; so does a room whose read failed while the stream is up
// (it may hold messages); once a read again finds it empty, it is quiet.
TEST_F(ChatScreen, AnEmptyChatSaysWhenItsMessagesAreComingOrOutOfReach) {
  struct Row {
    const char* language;
    const char* loading;
    const char* down;
    const char* quiet;
  };
  const Row rows[] = {
      {"ru", "Загружаю сообщения…",
       "Нет связи с сервером чата, пробую снова…", "Здесь тихо. Поздоровайтесь!"},
      {"es", "Cargando mensajes…",
       "Sin conexión con el servidor del chat, reintentando…", "Esto está muy tranquilo. ¡Saluda!"},
      {"fr", "Chargement des messages…",
       "Pas de connexion au serveur du chat, nouvelle tentative…", "C’est calme ici. Dites bonjour !"},
      {"de", "Nachrichten werden geladen…",
       "Keine Verbindung zum Chat-Server, neuer Versuch…", "Ganz schön ruhig hier. Sag Hallo!"},
      {"en", "Loading messages…",
       "No connection to the chat server, trying again…", "Quiet here. Say hi!"},
  };
  for (const auto& row : rows) {
    start(me_out, nullptr, 900, 600);
    nlohmann::json record = chat_status;
    record["lang"] = row.language;
    // A first read still out after two seconds says the messages are coming; failed, it says
    // the service is out of reach.
    page().set_answer("get_status", record);
    page().set_answer("c_api", nullptr, {.hold = true});
    page().reload();
    answered_.clear();
    ASSERT_TRUE(page().wait_until("return document.documentElement.lang === arguments[0] && "
                                  "(document.querySelector('#chMsgs .ch-empty') || {}).textContent === arguments[1];",
                                  60000, {row.language, row.loading}))
        << row.language << ": " << page().element("#chMsgs").text;
    for (const auto& size : {WindowSize{1600, 1000}, WindowSize{900, 600}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      expect_inside_panel("#chMsgs .ch-empty");
      page().screenshot(std::string("chat-loading-") + row.language);
    }
    answer_held(ChatHistory(), true);
    ASSERT_TRUE(page().wait_until("return document.querySelector('#chMsgs .ch-empty').textContent === arguments[0];", 60000,
                                  {row.down}))
        << row.language << ": " << page().element("#chMsgs").text;
    page().set_answer("get_status", record);
    page().set_answer("c_stream_up", false);
    page().set_failure("c_api", "Network: community.example: Connection refused");
    page().set_failure("mm_live", "Network: ladder.example: Connection refused");
    page().reload();
    ASSERT_TRUE(page().wait_until("return document.documentElement.lang === arguments[0] && "
                                  "!!document.querySelector('#chMsgs .ch-empty');",
                                  5000, {row.language}))
        << row.language;
    ASSERT_TRUE(page().wait_until("return document.querySelector('#chMsgs .ch-empty').textContent === arguments[0];", 60000,
                                  {row.down}))
        << row.language << ": " << page().element("#chMsgs").text;
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().settle_paint();
      expect_inside_panel("#chMsgs .ch-empty");
      page().screenshot(std::string("chat-out-of-reach-") + row.language);
    }
    // Up again, the room is quiet only once a read of it says so: the failed read is tried again.
    page().push("c_stream", {{"up", true}});
    page().settle_paint();
    EXPECT_EQ(page().element("#chMsgs .ch-empty").text, row.down) << row.language;
    page().set_answer("c_api", {{"ok", true}, {"msgs", nlohmann::json::array()}});
    EXPECT_TRUE(page().wait_until("return document.querySelector('#chMsgs .ch-empty').textContent === arguments[0];", 60000,
                                  {row.quiet}))
        << row.language << ": " << page().element("#chMsgs").text;
  }
}

// An older page that does not come: a line over the list's top says it is being read, then,
// once the read failed, that it is tried again, and goes when the page came; the rows under it
// do not move. In every language.
TEST_F(ChatScreen, AnOlderPageBeingReadIsSaidAtTheListsTop) {
  const std::map<std::string, std::pair<std::string, std::string>> texts = {
      {"en", {"Loading older messages…", "Older messages did not come, trying again…"}},
      {"ru", {"Загружаю более старые сообщения…", "Старые сообщения не пришли, пробую снова…"}},
      {"es", {"Cargando mensajes anteriores…", "Mensajes anteriores no recibidos, reintentando…"}},
      {"fr", {"Chargement des messages précédents…", "Messages précédents non reçus, nouvel essai…"}},
      {"de", {"Ältere Nachrichten werden geladen…", "Ältere Nachrichten kamen nicht an, neuer Versuch…"}},
  };
  // Whole: not cut, and on one line (a second line would cover the first row's name and time).
  const std::string line = R"JS(
    const lines = (e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      return new Set(Array.from(r.getClientRects(), (b) => Math.round(b.top))).size;
    };
    const e = document.getElementById('chOlder');
    const box = document.getElementById('chMsgs').getBoundingClientRect();
    const r = e.getBoundingClientRect();
    return { shown: !e.hidden && r.height > 0, text: e.textContent,
             atTop: Math.abs(r.top - box.top) <= 1 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5,
             whole: e.scrollWidth <= e.clientWidth && lines(e) === 1 };
  )JS";
  for (const auto& [language, words] : texts) {
    ChatHistory service(300);
    start_held(language.c_str());
    answer_held(service, false);
    ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#chMsgs .ch-msg').length === 100;")) << language;
    ASSERT_TRUE(drawn()) << language;
    EXPECT_EQ(page().run(line)["shown"], false) << language;
    page().run("document.getElementById('chMsgs').scrollTop = 0; return true;");
    ASSERT_TRUE(page().wait_until("return CH.older.all === true;")) << language;
    page().settle_paint();
    const nlohmann::json reading = row_read();
    EXPECT_EQ(page().run(line), (nlohmann::json{{"shown", true}, {"text", words.first}, {"atTop", true}, {"whole", true}}))
        << language;
    page().screenshot("chat-older-" + language);
    // The read fails: the line says it is tried again, and keeps saying so while the next is out.
    answer_held(service, true);
    ASSERT_TRUE(page().wait_until("return !CH.older.all;")) << language;
    page().settle_paint();
    EXPECT_EQ(page().run(line), (nlohmann::json{{"shown", true}, {"text", words.second}, {"atTop", true}, {"whole", true}}))
        << language;
    page().screenshot("chat-older-again-" + language);
    ASSERT_TRUE(page().wait_until("return CH.older.all === true;")) << language;
    EXPECT_EQ(page().run(line)["text"], words.second) << language;
    EXPECT_EQ(row_read(), reading) << language << ": the line moved the rows";
    // The page comes: the line goes.
    answer_held(service, false);
    ASSERT_TRUE(page().wait_until("return !CH.older.all;")) << language;
    EXPECT_EQ(page().run(line)["shown"], false) << language;
  }
}

// Real wheel clicks over the list of a busy room: 40 turns up from the newest, then 40 down
// from a held view, each with 20 live messages a second arriving and again with none. With the
// messages the list moves at least 90 % of the way it moves without them, either way, and no
// drawing step writes the scroll position where it already stands (each such write ends the
// wheel's smooth scroll and a drag of the scroll bar).
TEST_F(ChatScreen, WheelClicksMoveTheListAsFarWhileTwentyMessagesASecondArrive) {
  RealWheel wheel;
  ASSERT_TRUE(wheel.ok()) << "no X test extension on the test display";
  ASSERT_TRUE(wheel_over_list(wheel, 400));
  // The page counts the writes of the list's scroll position that leave it where it stood.
  page().run(R"JS(
    const box = document.getElementById('chMsgs');
    const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
    window.idle = 0;
    window.moved = 0;
    Object.defineProperty(box, 'scrollTop', {
      get() { return d.get.call(this); },
      set(v) {
        const was = d.get.call(this);
        if (Math.abs(v - was) < 1) window.idle += 1;
        d.set.call(this, v);
        window.moved += d.get.call(this) - was;
      },
    });
    return true;
  )JS");
  // One click down at the newest moves nothing and tells what one click reads as: the engine
  // merges the clicks that come while the page is busy into one event of their summed distance.
  wheel.turn(1, false, 0);
  ASSERT_TRUE(page().wait_until("return window.wheelPx > 0;", 60000));
  const double click_px = page().run("return window.wheelPx;").get<double>();
  ASSERT_GT(click_px, 0);
  int next = 401;
  // Live messages pushed from inside the page through the back end's event path, 20 a second.
  auto stream = [&](bool on) {
    if (on) {
      page().run(R"JS(
        window.liveId = arguments[0];
        window.live = setInterval(() => {
          const id = window.liveId++;
          pageHarness.push('c_ev', { e: 'msg', d: { id, room: 'all', steam: '7656' + id, name: 'Vex', avatar: '',
                                                     text: 'm' + id, ts: 1700000000 + id * 60 } });
        }, 50);
        return true;)JS", {next});
    } else {
      next = page().run("clearInterval(window.live); return window.liveId;").get<int>();
    }
  };
  // The wheel's clicks, then the view at rest (no scroll for half a second): how far it moved
  // over the rows, without the moves of the page's own that keep the row read where it stands
  // as rows come and go above it.
  const std::string where = "return document.getElementById('chMsgs').scrollTop - window.moved;";
  auto turn = [&](bool up) {
    const double from = page().run(where).get<double>();
    const double turned = page().run("return window.wheelPx;").get<double>();
    EXPECT_TRUE(turn_40(wheel, up, click_px));
    EXPECT_TRUE(page().wait_until(R"JS(
      const box = document.getElementById('chMsgs');
      if (!window.rest || window.rest.top !== box.scrollTop) window.rest = { top: box.scrollTop, since: performance.now() };
      return performance.now() - window.rest.since > 500;
    )JS"));
    // At most the clicks' own distance: once on a loaded machine a quiet list stood 1,450 px
    // farther than its clicks took it (most likely the wheel's smooth scroll going on to its end
    // past a move of the page's own), which is no distance to measure a busy list against.
    const double clicked = page().run("return window.wheelPx;").get<double>() - turned;
    return std::min(std::abs(page().run(where).get<double>() - from), clicked);
  };
  // Up from the newest, then down from a held view in the upper part of the list.
  struct Moved {
    double up, down;
    int idle;
  };
  auto both = [&](bool live) {
    page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
    EXPECT_TRUE(page().wait_until("return CH.held === null;"));
    page().run("window.idle = 0; return true;");
    if (live) stream(true);
    const double up = turn(true);
    page().run("document.getElementById('chMsgs').scrollTop = 1500; return true;");
    EXPECT_TRUE(page().wait_until("return CH.held === 'all';"));
    page().settle_paint();
    const double down = turn(false);
    if (live) stream(false);
    return Moved{up, down, page().run("return window.idle;").get<int>()};
  };
  const Moved quiet = both(false);
  const Moved busy = both(true);
  EXPECT_GT(quiet.up, 1000) << "40 clicks up moved the quiet list only " << quiet.up << " px";
  EXPECT_GT(quiet.down, 1000) << "40 clicks down moved the quiet list only " << quiet.down << " px";
  EXPECT_GE(busy.up, 0.9 * quiet.up) << "up: " << busy.up << " px with live messages, " << quiet.up << " without";
  EXPECT_GE(busy.down, 0.9 * quiet.down) << "down: " << busy.down << " px with live messages, " << quiet.down << " without";
  EXPECT_EQ(busy.idle, 0) << "writes of the scroll position that left it where it stood";
}

// Real wheel clicks over the list move its rows as far as they move a list the page never
// touches, wherever the view is: a quiet room's held view whose drawing steps add and take rows
// above it as it goes, and the view at the newest right after a burst, whose rows beyond the
// follow bound leave as the wheel turns. Each drawing step above a held view that wrote the
// scroll position ended the wheel's smooth scroll, and the turn fell short.
TEST_F(ChatScreen, WheelClicksMoveTheRowsAsFarAsInAListThatDrawsNothing) {
  RealWheel wheel;
  ASSERT_TRUE(wheel.ok()) << "no X test extension on the test display";
  ASSERT_TRUE(wheel_over_list(wheel, 500));
  // A still list of the chat list's size over it (the wheel's step follows the list's height),
  // and a row marked so that its move on screen can be read.
  page().run(R"JS(
    const box = document.getElementById('chMsgs');
    const r = box.getBoundingClientRect();
    const still = document.createElement('div');
    still.id = 'still';
    still.style.cssText = `position: fixed; left: ${r.left}px; top: ${r.top}px; width: ${r.width}px; ` +
                          `height: ${r.height}px; overflow-y: auto; z-index: 1000; background: #222;`;
    for (let i = 0; i < 500; i++) {
      const row = document.createElement('div');
      row.textContent = 'row ' + i;
      row.style.height = '50px';
      still.appendChild(row);
    }
    document.body.appendChild(still);
    window.mark = (id) => {
      const list = document.getElementById(id);
      const edge = list.getBoundingClientRect().top;
      const rows = id === 'still' ? Array.from(list.children) : Array.from(CH_VIEW.rows.values());
      const row = rows.find((e) => e.getBoundingClientRect().top >= edge);
      window.marked = { row, id: row.chId, top: row.getBoundingClientRect().top };
      return true;
    };
    window.markMoved = () => {
      const m = window.marked;
      const row = m.row.isConnected ? m.row : CH_VIEW.rows.get(m.id);
      return row ? row.getBoundingClientRect().top - m.top : null;
    };
    return true;
  )JS");
  // One click down at the still list's end moves nothing and tells what one click reads as.
  page().run("const s = document.getElementById('still'); s.scrollTop = s.scrollHeight; return true;");
  wheel.turn(1, false, 0);
  ASSERT_TRUE(page().wait_until("return window.wheelPx > 0;"));
  const double click_px = page().run("return window.wheelPx;").get<double>();
  // 40 clicks over the list `id`: how far the row marked first moved on screen once the rows
  // stand still (no move for half a second).
  auto turn = [&](const std::string& id, bool up) -> double {
    page().run("return window.mark(arguments[0]);", {id});
    EXPECT_TRUE(turn_40(wheel, up, click_px));
    EXPECT_TRUE(page().wait_until(R"JS(
      const moved = window.markMoved();
      if (moved === null) return true;
      if (!window.rest || window.rest.moved !== moved) window.rest = { moved, since: performance.now() };
      return performance.now() - window.rest.since > 500;
    )JS"));
    const nlohmann::json moved = page().run("return window.markMoved();");
    EXPECT_TRUE(moved.is_number()) << id << ": the row marked is no longer drawn";
    return moved.is_number() ? std::abs(moved.get<double>()) : 0;
  };
  page().run("document.getElementById('still').scrollTop = 10000; return true;");
  const double still_up = turn("still", true);
  const double still_down = turn("still", false);
  ASSERT_GT(still_up, 20 * click_px);
  ASSERT_GT(still_down, 20 * click_px);
  page().run("document.getElementById('still').remove(); return true;");

  // A quiet room, the view held in the middle of the list: the rows beyond the stretch drawn
  // come and go above it as the view moves.
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = Math.round(box.scrollHeight * 0.6); return true;");
  ASSERT_TRUE(page().wait_until("return CH.held === 'all' && !chDrawing() && !CH_VIEW.rest;"));
  page().settle_paint();
  const double quiet_up = turn("chMsgs", true);
  const double quiet_down = turn("chMsgs", false);
  EXPECT_GE(quiet_up, 0.95 * still_up) << "a quiet room, up";
  EXPECT_GE(quiet_down, 0.95 * still_down) << "a quiet room, down";

  // Back at the newest, a burst of 300: the wheel turns at once.
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
  ASSERT_TRUE(scroll_to_list_end(false));
  page().run("const box = document.getElementById('chMsgs'); box.scrollTop = box.scrollHeight; return true;");
  ASSERT_TRUE(page().wait_until("return CH.held === null;"));
  ASSERT_TRUE(push_live(501, 800));
  const double burst_up = turn("chMsgs", true);
  EXPECT_GE(burst_up, 0.95 * still_up) << "up from the newest after a burst";
  // Down again, no farther than the newest.
  const double burst_down = turn("chMsgs", false);
  EXPECT_GE(burst_down, 0.95 * std::min(still_down, burst_up)) << "down to the newest after a burst";
}

// The scroll bar stands for every message the list holds: a drag in one step to a place of its
// range shows the messages at that place in the list, give or take a screen of them.
TEST_F(ChatScreen, AScrollBarDragLandsOnTheMessagesAtThatPlaceOfTheWholeList) {
  constexpr int kHeld = 1500;
  ASSERT_TRUE(start_in("en"));
  ASSERT_TRUE(push_live(1, 500));
  ASSERT_FALSE(scroll_up_to_read().is_null());
  ASSERT_TRUE(push_live(501, kHeld));
  ASSERT_TRUE(page().wait_until("return CH.msgs.all.length === arguments[0] && CH.held === 'all';", 60000, {kHeld}));
  for (const double place : {0.05, 0.5, 0.95, 0.5, 0.05}) {
    page().run("const box = document.getElementById('chMsgs'); "
               "box.scrollTop = arguments[0] * (box.scrollHeight - box.clientHeight); return true;", {place});
    ASSERT_TRUE(page().wait_until("return !chDrawing() && !CH_VIEW.rest;"));
    page().settle_paint();
    // The first message on screen (its place in the list: the messages are m1 to m1500) and how
    // many messages a screen shows.
    const nlohmann::json seen = page().run(R"JS(
      const box = document.getElementById('chMsgs');
      const r = box.getBoundingClientRect();
      const rows = Array.from(box.querySelectorAll('.ch-msg'))
                        .filter((e) => e.getBoundingClientRect().bottom > r.top && e.getBoundingClientRect().top < r.bottom);
      return { first: rows.length ? Number(rows[0].querySelector('.ch-text').textContent.slice(1)) : -1, screen: rows.length };
    )JS");
    const int screen = seen["screen"].get<int>();
    ASSERT_GT(screen, 0) << "nothing on screen at " << place;
    const double want = 1 + place * (kHeld - screen);
    EXPECT_NEAR(seen["first"].get<int>(), want, screen) << "a drag to " << place * 100 << " % of the scroll bar";
  }
  EXPECT_TRUE(rows_are_stretch());
  EXPECT_EQ(page().run("return CH.held;"), "all");
}

}  // namespace
}  // namespace obryn::test
