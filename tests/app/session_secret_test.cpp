// The session token goes to the service and nowhere else: not into community.log, not into an
// event, not into a command's answer.
#include <gtest/gtest.h>

#include "app/community/chat_stream.hpp"
#include "tests/app/community_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct SessionSecretTest : CommunityFixture {};

TEST_F(SessionSecretTest, SentinelTokenOnlyReachesTheService) {
  // A distinctive value, so that any substring match in an answer, event or log line can only have
  // come from the token.
  const std::string sentinel = "SENTINEL-7f3a-token";
  app->settings.with([&](Settings& s) {
    s.c_token = sentinel;
    s.c_name = "n";
  });
  add_steam_account();
  // say and me fail for both methods, and say's 500 carries a JSON body, so the failure paths run;
  // those paths could echo request data into an answer or the log.
  for (const char* m : {"GET", "POST"}) {
    service.answer(m, "/ladder/api/c/say", Answer::status_only(500, "{\"echo\":\"no\"}"));
    service.answer(m, "/ladder/api/c/me", Answer::status_only(503));
  }
  service.answer("POST", "/ladder/api/c/local", Answer::status_only(502));
  service.answer("GET", "/ladder/api/c/live", Answer::ok("{}"));
  service.stream();

  std::atomic<bool> stop{false};
  ChatStreamHooks hooks;
  hooks.stop = &stop;
  // The loop runs on its own thread until stop is set; stop must be stored before join, or join
  // would wait forever.
  std::thread loop([&] { chat_stream_loop(app, hooks); });
  // Waiting for the stream to connect before sending the presence event means the event passes
  // through the loop and gets a chance to leak the token.
  ASSERT_TRUE(service.wait_for_stream(1, 60s));
  service.event("presence", {{"who", "x"}});

  std::vector<CallResult> results;
  results.push_back(call(app, "c_status"));
  results.push_back(call(app, "c_api", {{"path", "say"}, {"body", {{"text", "hi"}}}}));
  results.push_back(call(app, "c_api", {{"path", "me"}, {"body", json::object()}}));
  results.push_back(call(app, "c_api", {{"path", "live"}}));
  results.push_back(call(app, "c_login_local"));
  results.push_back(call(app, "c_stream_up"));
  results.push_back(call(app, "c_logout"));
  // Stopping only after logout has reached the service means that every command's request is
  // recorded before the checks below read it.
  ASSERT_TRUE(service.wait_for_requests_to("POST", "/ladder/api/c/logout", 1, 60s));
  stop.store(true);
  loop.join();

  // It did reach the service, in the places meant for it.
  EXPECT_EQ(service.requests_to("GET", "/ladder/api/c/stream")[0].header("X-Token"), sentinel);
  // The say request body carries the token in a "token" field even though the service answered it
  // with 500.
  EXPECT_EQ(json::parse(service.requests_to("POST", "/ladder/api/c/say")[0].body)["token"], sentinel);
  EXPECT_EQ(json::parse(service.requests_to("POST", "/ladder/api/c/logout")[0].body)["token"], sentinel);

  for (const auto& r : results) {
    // Each command's answer and failure text is checked, whether it succeeded or failed.
    if (r.answer) EXPECT_EQ(r.answer->dump().find(sentinel), std::string::npos) << *r.answer;
    if (r.failure) EXPECT_EQ(r.failure->find(sentinel), std::string::npos) << *r.failure;
  }
  for (const auto& [name, payload] : fakes.events->events())
    EXPECT_EQ(payload.dump().find(sentinel), std::string::npos) << name;
  const std::string log = community_log_text();
  // Requiring a non-empty log keeps the absence check from passing on a log that was never
  // written.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(sentinel), std::string::npos) << log;
}

}  // namespace
}  // namespace obryn::test
