// Online services through the real program, against the loopback community service that test
// builds reach as their first built-in API base.
#include <chrono>
#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_steam.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// Starts the loopback service's event stream and points the program at its port before the program
// is launched. The first test checks that each live list comes back with the answering base added
// as "host", and that an unparsable answer fails. The second signs in with the local Steam
// account, waits until the stream reconnects carrying the token, takes a pushed event through the
// page's listener, and sends a message that carries the token.
class CommunityProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    service_.stream();
    // This has to be in place before ProgramTest::SetUp runs, since that set-up is what starts the
    // program.
    extra_env_["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    ProgramTest::SetUp();
  }
  CommunityService service_;
};

TEST_F(CommunityProgramTest, LiveListsCarryTheAnsweringBase) {
  service_.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[{"id":7,"name":"a&b"}]})"));
  service_.answer("GET", "/ladder/api/mm/live", Answer::ok(R"({"searching":[],"matches":[],"host":"x"})"));

  PageAnswer rooms = invoke("rooms_live");
  ASSERT_TRUE(rooms.ok) << rooms.value << "\n" << log_text();
  EXPECT_EQ(rooms.value, (json{{"rooms", json::array({{{"id", 7}, {"name", "a&b"}}})}, {"host", service_.base()}}));

  PageAnswer mm = invoke("mm_live");
  ASSERT_TRUE(mm.ok) << mm.value;
  EXPECT_EQ(mm.value, (json{{"searching", json::array()}, {"matches", json::array()}, {"host", service_.base()}}));

  // Answering again replaces the earlier answer for this path; "oops" is not JSON, so the command
  // fails with a text value that starts with the parser's message.
  service_.answer("GET", "/ladder/api/rooms", Answer::ok("oops"));
  PageAnswer broken = invoke("rooms_live");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.type, "object");
  EXPECT_TRUE(broken.value.get<std::string>().starts_with("expected value")) << broken.value;
}

TEST_F(CommunityProgramTest, LocalSignInThenStreamEventsAndSay) {
  // A Steam installation in the test's home with one logged-in account.
  const auto steam = home_.path() / ".local/share/Steam";
  std::filesystem::create_directories(steam / "steamapps");
  FakeHome::write_login_users(steam, "76561197960287930", "Tester");
  service_.answer("POST", "/ladder/api/c/local",
                  Answer::ok(R"({"ok":true,"token":"e2e-token","steam":"76561197960287930","name":"Tester"})"));
  service_.answer("POST", "/ladder/api/c/say", Answer::ok(R"({"ok":true,"id":3})"));

  PageAnswer status = invoke("c_status");
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value["local_found"], true);
  EXPECT_EQ(status.value["local_name"], "Tester");
  // Before sign-in, the account is only found in the Steam files; no one is signed in yet.
  EXPECT_EQ(status.value["signed_in"], false);

  PageAnswer signed_in = invoke("c_login_local");
  ASSERT_TRUE(signed_in.ok) << signed_in.value << "\n" << log_text();
  EXPECT_EQ(signed_in.value["signed_in"], true);
  EXPECT_EQ(signed_in.value["name"], "Tester");
  const auto local = service_.requests_to("POST", "/ladder/api/c/local");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(json::parse(local[0].body)["steam"], "76561197960287930");

  // The stream started at set-up; the line after the sign-in ends its connection, and the next
  // one carries the token.
  // Each wait below is for the event it names, with a minute as the ceiling against a hang.
  const bool with_token = eventually(
      [&] {
        service_.push(": keep-alive\n");
        // A zero wait turns wait_for_stream into a check that a stream is open right now, rather
        // than a wait for one.
        for (const auto& r : service_.requests_to("GET", "/ladder/api/c/stream"))
          if (r.header("X-Token") == "e2e-token" && service_.stream_count() > 0 &&
              service_.wait_for_stream(service_.stream_count(), std::chrono::milliseconds(0)))
            return true;
        return false;
      },
      std::chrono::minutes(1));
  ASSERT_TRUE(with_token) << log_text();
  EXPECT_TRUE(eventually([&] { return invoke("c_stream_up").value == true; }, std::chrono::minutes(1)));

  // The service pushes an event until the page's listener has it.
  std::atomic<bool> received{false};
  // Pushes repeat because one sent before the listener is in place reaches no one.
  std::thread pusher([&] {
    eventually(
        [&] {
          if (received.load()) return true;
          service_.event("msg", {{"room", "all"}, {"id", 42}, {"text", "hi"}});
          return false;
        },
        std::chrono::minutes(1));
  });
  auto pushed = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const stop = window.pageBridge.event.listen('c_ev', (e) => { stop(); done(e.payload); });
  )JS");
  // This is set only after execute_async has returned, so the pusher keeps sending until the page
  // got the event or its script gave up.
  received.store(true);
  pusher.join();
  ASSERT_TRUE(pushed) << pushed.error();
  // The listener's payload wraps the event, with its name under "e" and its data under "d".
  EXPECT_EQ(*pushed, (json{{"d", {{"room", "all"}, {"id", 42}, {"text", "hi"}}}, {"e", "msg"}}));

  PageAnswer say = invoke("c_api", {{"path", "say"}, {"body", {{"room", "all"}, {"text", "hello"}}}});
  ASSERT_TRUE(say.ok) << say.value;
  EXPECT_EQ(say.value, (json{{"ok", true}, {"id", 3}}));
  const auto said = service_.requests_to("POST", "/ladder/api/c/say");
  ASSERT_EQ(said.size(), 1u);
  // The program adds the signed-in token to the body the page gave, after the page's own keys.
  EXPECT_EQ(said[0].body, R"({"room":"all","text":"hello","token":"e2e-token"})");
}

}  // namespace
}  // namespace obryn::test
