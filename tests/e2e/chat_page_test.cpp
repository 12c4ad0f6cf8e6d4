// The players' chat through the real program and its page, against the loopback community
// service: the page signs in with the Steam account found here, shows a message the service
// pushes on its stream, and sends one written in the chat box.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fake_steam.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

constexpr const char* kSteamId = "76561197960287930";

class ChatPageTest : public ProgramTest {
 protected:
  void SetUp() override {
    // A Steam installation with one logged-in account, there before the page asks.
    const auto steam = home_.path() / ".local/share/Steam";
    std::filesystem::create_directories(steam / "steamapps");
    FakeHome::write_login_users(steam, kSteamId, "Tester");
    service_.stream();
    service_.answer("POST", "/ladder/api/c/local",
                    Answer::ok(json{{"ok", true}, {"token", "e2e-token"}, {"steam", kSteamId}, {"name", "Tester"}}.dump()));
    service_.answer("GET", "/ladder/api/c/msgs",
                    Answer::ok(json{{"msgs", json::array({{{"id", 1}, {"room", "all"}, {"steam", "7656"}, {"name", "Old"},
                                                           {"text", "from the history"}, {"ts", 1700000000}}})}}
                                   .dump()));
    service_.answer("POST", "/ladder/api/c/hello", Answer::ok(R"({"ok":true})"));
    service_.answer("POST", "/ladder/api/c/me",
                    Answer::ok(R"({"ok":true,"rating":1512,"stats":{"games":4,"wins":3,"losses":1}})"));
    service_.answer("POST", "/ladder/api/c/say", [](const RecordedRequest& r) {
      const json body = json::parse(r.body, nullptr, false);
      json msg = {{"id", 50}, {"room", "all"}, {"steam", kSteamId}, {"name", "Tester"},
                  {"text", body.value("text", "")}, {"ts", 1700000100}, {"cid", body.value("cid", "")}};
      return Answer::ok(json{{"ok", true}, {"msg", msg}}.dump());
    });
    extra_env_["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    ProgramTest::SetUp();
  }

  json run(const std::string& body) {
    auto r = session_->execute(body);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  bool page_until(const std::string& body) {
    return eventually([&] { return run(body) == true; });
  }

  CommunityService service_;
};

TEST_F(ChatPageTest, SignsInReceivesAPushedMessageAndSendsOne) {
  ASSERT_TRUE(page_until("return !!document.getElementById('chOut');"))
      << run("return JSON.stringify(CH.me);") << "\n" << log_text();
  EXPECT_EQ(run("return document.getElementById('meName').textContent;"), "Tester");
  EXPECT_EQ(run("return document.getElementById('chSendRow').hidden;"), false);
  ASSERT_TRUE(page_until("return document.getElementById('chMsgs').textContent.includes('from the history');"));
  ASSERT_TRUE(page_until("return document.getElementById('meBox').textContent.includes('1512 1v1');"));

  // The service pushes until the page shows the message or stops waiting for it: the program may
  // open its event stream late on a busy machine, and a push before that reaches no one.
  std::atomic<bool> shown{false};
  std::thread pusher([&] {
    while (!shown.load()) {
      service_.event("msg", {{"room", "all"}, {"id", 42}, {"steam", "7657"}, {"name", "Vex"},
                             {"text", "pushed <b>live</b>"}, {"ts", 1700000050}});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool pushed = page_until("return document.getElementById('chMsgs').textContent.includes('pushed <b>live</b>');");
  shown.store(true);
  pusher.join();
  ASSERT_TRUE(pushed) << log_text();
  EXPECT_EQ(run("return document.querySelectorAll('#chMsgs b').length;"), 0);

  run(R"JS(
    const box = document.getElementById('chText');
    box.value = 'for the Emperor';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return true;
  )JS");
  ASSERT_TRUE(service_.wait_for_requests_to("POST", "/ladder/api/c/say", 1, std::chrono::seconds(60)));
  const auto said = service_.requests_to("POST", "/ladder/api/c/say");
  const json body = json::parse(said[0].body);
  EXPECT_EQ(body["room"], "all");
  EXPECT_EQ(body["text"], "for the Emperor");
  EXPECT_EQ(body["token"], "e2e-token");
  EXPECT_FALSE(body.value("cid", "").empty());
  // The server's copy replaces the queued one: shown once, nothing left to send.
  ASSERT_TRUE(page_until(R"JS(
    const rows = Array.from(document.querySelectorAll('#chMsgs .ch-msg'));
    return rows.filter((r) => r.textContent.includes('for the Emperor')).length === 1 &&
      !document.querySelector('#chMsgs .ch-msg.sending');
  )JS"));
  EXPECT_EQ(run("return localStorage.getItem('chOut');"), "[]");
}

}  // namespace
}  // namespace obryn::test
