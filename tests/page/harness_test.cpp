// The page harness itself: what a screen test relies on, through the page's own bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/page/page_test.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

// Calls a command as the page does; answers {ok, value} once it settled.
constexpr const char* invoke_js = R"JS(
  const done = arguments[arguments.length - 1];
  window.pageBridge.core.invoke(arguments[0], arguments[1]).then(
    (v) => done({ ok: true, value: v === undefined ? null : v }),
    (e) => done({ ok: false, value: e }));
)JS";

// Each helper runs script in the page through the WebDriver session, so calls cross the same
// bridge as the page's own calls.
class HarnessTest : public PageTest {
 protected:
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    // execute_async waits until the script calls its last argument; a failed session call records
    // a test failure and yields null instead of throwing.
    auto r = page().session().execute_async(invoke_js, {cmd, args});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nlohmann::json();
  }

  // Starts a call without waiting; its outcome lands in window.__late[key].
  void invoke_later(const std::string& key, const std::string& cmd) {
    // Returns at once: the outcome is stored under the key only when the promise settles, so
    // late() answers null while the call is held or delayed.
    page().run(R"JS(
      window.__late = window.__late || {};
      const key = arguments[0];
      window.pageBridge.core.invoke(arguments[1], {}).then(
        (v) => { window.__late[key] = { ok: true, value: v }; },
        (e) => { window.__late[key] = { ok: false, value: e }; });
    )JS",
               {key, cmd});
  }
  nlohmann::json late(const std::string& key) {
    // Answers null for a key not yet settled, and also when window.__late was never created.
    return page().run("return (window.__late || {})[arguments[0]] || null;", {key});
  }
};

TEST_F(HarnessTest, FixtureAnswersAndFailuresReachThePageUnchanged) {
  const nlohmann::json status = {{"lang", "de"}, {"busy", false}, {"channels", {1, 2, 3}}};
  page().set_answer("get_status", status);
  // The text mixes markup, quotes and non-ASCII letters to show that none of it is escaped or
  // altered on the way.
  const std::string text = "mirror <b>down</b> & \"out\" — ошибка";
  page().set_failure("refresh", text);

  EXPECT_EQ(invoke("get_status"), (nlohmann::json{{"ok", true}, {"value", status}}));
  // A failure reaches the page as the back end sends it: its kind beside its text.
  EXPECT_EQ(invoke("refresh"), (nlohmann::json{{"ok", false}, {"value", {{"kind", "other"}, {"text", text}}}}));
  // With a kind, the facts arrive flattened beside kind and text in the rejection value, not
  // nested under facts.
  page().set_failure("refresh", "disk", {{"path", "a <b>"}, {"errno", "EROFS"}}, text);
  EXPECT_EQ(invoke("refresh"),
            (nlohmann::json{{"ok", false},
                            {"value", {{"kind", "disk"}, {"path", "a <b>"}, {"errno", "EROFS"}, {"text", text}}}}));
  // A command without a fixture answers null, as a command that answers nothing does.
  EXPECT_EQ(invoke("set_tray_labels", {{"open", "Open"}}), (nlohmann::json{{"ok", true}, {"value", nullptr}}));

  // Clearing the fixture brings back the default null answer.
  page().clear_answer("get_status");
  EXPECT_EQ(invoke("get_status"), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(HarnessTest, EveryPageCallIsLoggedWithItsArgumentsButControlCallsAreNot) {
  page().clear_calls();  // the page's own start-up calls
  invoke("x_first", {{"key", "lang"}, {"value", "ru"}});
  invoke("x_second", {{"url", "https://example.org/a?b=1"}});
  invoke("x_first", {{"key", "channel"}, {"value", "beta"}});

  // Only ours: the page may call commands of its own meanwhile.
  nlohmann::json ours = nlohmann::json::array();
  for (const auto& c : page().calls())
    if (c["cmd"].get<std::string>().starts_with("x_")) ours.push_back(c);
  ASSERT_EQ(ours.size(), 3u) << ours.dump();
  EXPECT_EQ(ours[0]["cmd"], "x_first");
  EXPECT_EQ(ours[0]["args"], (nlohmann::json{{"key", "lang"}, {"value", "ru"}}));
  EXPECT_EQ(ours[1]["cmd"], "x_second");
  EXPECT_EQ(ours[1]["args"]["url"], "https://example.org/a?b=1");
  // Sequence numbers rise in call order across different commands.
  EXPECT_LT(ours[0]["seq"].get<int>(), ours[1]["seq"].get<int>());
  const auto firsts = page().calls("x_first");
  ASSERT_EQ(firsts.size(), 2u);
  EXPECT_EQ(firsts[1]["args"]["value"], "beta");
  // Control calls made by the helpers themselves never enter the log.
  for (const auto& c : page().calls()) EXPECT_FALSE(c["cmd"].get<std::string>().starts_with("harness."));

  page().clear_calls();
  EXPECT_TRUE(page().calls("x_first").empty());
}

TEST_F(HarnessTest, HeldCallWaitsForReleaseAndTakesTheFixtureOfThatMoment) {
  // Both calls are held, so neither settles before release, and the fixture's own value "first" is
  // never delivered.
  page().set_answer("play", "first", {.hold = true});
  invoke_later("a", "play");
  invoke_later("b", "play");
  // Waits for both calls to reach the log, because invoke_later does not wait for the bridge.
  test::eventually([&] { return page().calls("play").size() >= 2; });
  ASSERT_EQ(page().calls("play").size(), 2u);
  EXPECT_EQ(late("a"), nullptr);

  // Changing the fixture while calls are held decides their answer, since release reads the
  // fixture at release time.
  page().set_failure("play", "the game is already running", {.hold = true});
  // release answers how many held calls it settled; the second release finds none left.
  EXPECT_EQ(page().release("play"), 2);
  // The fake settles held calls in the order they were held, so a was answered before b.
  ASSERT_TRUE(page().wait_until("return !!(window.__late && window.__late.b);"));
  EXPECT_EQ(late("a"), (nlohmann::json{{"ok", false},
                                       {"value", {{"kind", "other"}, {"text", "the game is already running"}}}}));
  EXPECT_EQ(page().release("play"), 0);
}

// Measured from before the call leaves: however slow the machine, the answer is not earlier.
TEST_F(HarnessTest, DelayedAnswerArrivesLater) {
  page().set_answer("c_status", {{"signed_in", true}}, {.delay_ms = 400});
  const auto asked = std::chrono::steady_clock::now();
  invoke_later("s", "c_status");
  // The timeout is generous because only the lower bound on elapsed time is asserted.
  ASSERT_TRUE(page().wait_until("return !!(window.__late && window.__late.s);", 60000));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
  EXPECT_EQ(late("s")["value"]["signed_in"], true);
}

TEST_F(HarnessTest, PushedEventReachesListenersWithItsPayload) {
  page().run(R"JS(
    window.__heard = [];
    window.pageBridge.event.listen('progress', (e) => window.__heard.push(e));
    window.pageBridge.event.listen('net', (e) => window.__heard.push(e));
  )JS");
  const nlohmann::json progress = {{"phase", "download"}, {"done", 12}, {"file", "<img src=x>"}};
  page().push("progress", progress);
  page().push("net", "m2.example");
  page().push("news", nullptr);  // nobody listens: nothing happens

  const auto heard = page().run("return window.__heard;");
  ASSERT_EQ(heard.size(), 2u) << heard.dump();
  // Listeners receive an object holding both the event name and its payload, not the payload
  // alone.
  EXPECT_EQ(heard[0], (nlohmann::json{{"event", "progress"}, {"payload", progress}}));
  EXPECT_EQ(heard[1], (nlohmann::json{{"event", "net"}, {"payload", "m2.example"}}));
}

TEST_F(HarnessTest, ReloadKeepsFixturesAndDropsCallsHeldByTheOldPage) {
  page().set_answer("get_status", {{"lang", "fr"}});
  page().set_answer("rooms_live", {{"rooms", nlohmann::json::array()}}, {.hold = true});
  invoke_later("old", "rooms_live");
  // The reload starts a new document, and page_reloaded drops the old page's held rooms_live call.
  page().reload();

  // Fixtures survive the reload: get_status still answers the French status.
  EXPECT_EQ(invoke("get_status")["value"]["lang"], "fr");
  // The old page's call would otherwise settle the new page's call with the same id.
  page().set_answer("rooms_live", "new");
  // Zero, because the held call was dropped at the reload instead of being settled into the new
  // page.
  EXPECT_EQ(page().release("rooms_live"), 0);
  EXPECT_EQ(invoke("rooms_live")["value"], "new");

  // reset clears fixtures and the log, so the next get_status answers null and is the only
  // get_status logged.
  page().reset();
  EXPECT_EQ(invoke("get_status")["value"], nullptr);
  EXPECT_EQ(page().calls("get_status").size(), 1u);
}

TEST_F(HarnessTest, ResizesTheViewportAndWritesScreenshotsNamedBySize) {
  for (const auto& size : screen_sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    page().resize(size.width, size.height);
    // The viewport, not the outer window, must match the requested size.
    EXPECT_EQ(page().run("return [window.innerWidth, window.innerHeight];"),
              (nlohmann::json{size.width, size.height}));
    const auto path = page().screenshot("harness");
    ASSERT_EQ(path.filename().string(),
              "harness-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png");
    const std::string png = read_file(path);
    ASSERT_GT(png.size(), 24u);
    // Bytes 1 to 3 of every PNG signature spell "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The picture is as large as the viewport: width and height sit big-endian in the header.
    auto be32 = [&](size_t at) {
      // Width and height come from the IHDR chunk, which follows the 8-byte signature and its own
      // 8-byte length and type fields, hence offsets 16 and 20.
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), size.width);
    EXPECT_EQ(be32(20), size.height);
  }
}

}  // namespace
}  // namespace obryn::test
