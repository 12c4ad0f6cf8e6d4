// c_api: the six calls, the token added, cursors fed from message lists, `host` on "live".
#include <gtest/gtest.h>

#include "app/community/api_proxy.hpp"
#include "core/json/reader.hpp"
#include "app/community/community_session.hpp"
#include "tests/app/community_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// The tests below use only what CommunityFixture provides: the app, the loopback service, the base
// list and the helpers that call into the app.
struct ApiProxyTest : CommunityFixture {};

// Each row gives the page's arguments to c_api and the single request the service must then see.
// With c_token set to "tok", every POST body gets that token, which replaces a token the page sent
// itself (row "me") and replaces a body that is not an object, such as an array or a number, with
// an object holding only the token. GET rows send no body, even when the arguments carry "body":
// null.
TEST_F(ApiProxyTest, RequestsAsThePageAsksThem) {
  struct Row {
    json args;
    std::string method;
    std::string target;
    std::optional<json> body;  // as the service receives it
  };
  // The token the proxy is expected to write into each POST body.
  app->settings.with([](Settings& s) { s.c_token = "tok"; });
  // Both methods answer "{}" on all six paths, so a row can only fail on what was sent. The routes
  // are registered without a query string.
  for (const char* call_name : {"msgs", "online", "live", "hello", "say", "me"})
    for (const char* m : {"GET", "POST"}) service.answer(m, std::string("/ladder/api/c/") + call_name, Answer::ok("{}"));
  // The expected say body lists its keys as cid, room, text, token. nlohmann::json's default
  // object is ordered by key, so dump() at 46 yields that order whatever order the page wrote. In
  // the last row, '#' becomes %23 and the space %20, while the already escaped %41 passes
  // unchanged.
  for (const auto& row : std::vector<Row>{
           {{{"path", "msgs?room=all&after=0"}}, "GET", "/ladder/api/c/msgs?room=all&after=0", std::nullopt},
           {{{"path", "online"}, {"body", nullptr}}, "GET", "/ladder/api/c/online", std::nullopt},
           {{{"path", "say"}, {"body", {{"room", "all"}, {"text", "hi"}, {"cid", 3}}}},
            "POST", "/ladder/api/c/say", json{{"cid", 3}, {"room", "all"}, {"text", "hi"}, {"token", "tok"}}},
           {{{"path", "me"}, {"body", {{"token", "page's own"}}}}, "POST", "/ladder/api/c/me", json{{"token", "tok"}}},
           {{{"path", "hello"}, {"body", json::array({1, 2})}}, "POST", "/ladder/api/c/hello", json{{"token", "tok"}}},
           {{{"path", "me"}, {"body", 5}}, "POST", "/ladder/api/c/me", json{{"token", "tok"}}},
           // Text the page put into a query cannot change the request's meaning.
           {{{"path", "msgs?room=a#b c&after=%41"}}, "GET", "/ladder/api/c/msgs?room=a%23b%20c&after=%41", std::nullopt},
       }) {
    // Clearing before each row makes requests() hold only this row's traffic, so the size check at
    // 42 also catches a retry or a second base.
    service.clear_requests();
    auto r = call(app, "c_api", row.args);
    ASSERT_TRUE(r.answer) << row.args << ": " << r.failure.value_or("");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u) << row.args;
    EXPECT_EQ(seen[0].method, row.method) << row.args;
    EXPECT_EQ(seen[0].target, row.target) << row.args;
    // Only POST rows give an expected body, and for them the service must also have seen a JSON
    // content type.
    if (row.body) {
      EXPECT_EQ(seen[0].body, row.body->dump()) << row.args;
      EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen[0].body, "") << row.args;
    }
  }
}

// None of these is one of the six calls: an unknown name, an empty path, a path that climbs out
// with "..", a capitalised name and a path that starts with its query. Each one fails with
// "unknown call" before any request goes out, and none of them writes a log line.
TEST_F(ApiProxyTest, UnknownCallsGoNowhere) {
  for (const char* path : {"stats", "", "msgs/../x", "Say", "?msgs"}) {
    EXPECT_EQ(call(app, "c_api", {{"path", path}}).failure, "unknown call") << path;
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(community_log_text(), "");
}

// The highest id in a msgs answer becomes the room's cursor: ids 5, 9 and 7 give 9, not the last
// one, 7. In a live answer, "host" is overwritten with the base that answered, and a null answer
// becomes an object holding only host. A body that is not JSON fails with the parser's own text.
TEST_F(ApiProxyTest, AnswersFeedCursorsAndTagLive) {
  service.answer("GET", "/ladder/api/c/msgs",
                 Answer::ok(R"({"msgs":[{"room":"proxy-room","id":5},{"room":"proxy-room","id":9},{"room":"proxy-room","id":7}]})"));
  auto msgs = call(app, "c_api", {{"path", "msgs?room=proxy-room"}});
  ASSERT_TRUE(msgs.answer);
  EXPECT_EQ(community_session(*app).room_cursors.copy()["proxy-room"], 9u);

  // The two answers are served to the two live calls below, in that order.
  service.answer("GET", "/ladder/api/c/live", std::vector<Answer>{Answer::ok(R"({"x":1,"host":"y"})"), Answer::ok("null")});
  EXPECT_EQ(call(app, "c_api", {{"path", "live"}}).answer, (json{{"x", 1}, {"host", service.base()}}));
  EXPECT_EQ(call(app, "c_api", {{"path", "live"}}).answer, (json{{"host", service.base()}}));

  service.answer("GET", "/ladder/api/c/online", Answer::ok("<html>"));
  auto broken = call(app, "c_api", {{"path", "online"}});
  ASSERT_TRUE(broken.failure);
  EXPECT_TRUE(broken.failure->starts_with("expected value")) << *broken.failure;
}

// A chat line the first base took is never posted a second time through the next base.
TEST_F(ApiProxyTest, SayTakenByTheFirstBaseIsNotPostedAgain) {
  // A second base that would accept the line, so a repost would show up as a request to it.
  CommunityService second;
  second.answer("POST", "/ladder/api/c/say", Answer::ok(R"({"ok":true})"));
  use_bases({service.base(), second.base()});
  // Every unusable body still comes from a base that answered. So the failure text equals the one
  // that parsing an empty service body gives, exactly one say reaches the first base, none reaches
  // the second, and no base is marked lost.
  for (auto& [name, answer] : unusable_bodies(R"({"ok":true,"id":12})")) {
    service.clear_requests();
    service.answer("POST", "/ladder/api/c/say", answer);
    auto say = call(app, "c_api", {{"path", "say"}, {"body", {{"room", "all"}, {"text", "hi"}}}});
    EXPECT_EQ(say.failure, obryn::json::parse_service_json("").error().text) << name;
    EXPECT_EQ(service.requests_to("POST", "/ladder/api/c/say").size(), 1u) << name;
    EXPECT_TRUE(second.requests().empty()) << name;
    EXPECT_TRUE(api_bases.lost().empty()) << name;
  }
}

// Both calls fail with "<base><path>: status code 500". Only the say failure is written to the
// community log, as " api say: <text>"; hello leaves no trace there.
TEST_F(ApiProxyTest, FailuresOfRareCallsAreLogged) {
  for (const char* m : {"GET", "POST"}) {
    service.answer(m, "/ladder/api/c/say", Answer::status_only(500));
    service.answer(m, "/ladder/api/c/hello", Answer::status_only(500));
  }
  // An empty object body is enough, because only the status matters here.
  auto say = call(app, "c_api", {{"path", "say"}, {"body", json::object()}});
  EXPECT_EQ(say.failure, service.base() + "/ladder/api/c/say: status code 500");
  auto hello = call(app, "c_api", {{"path", "hello"}, {"body", json::object()}});
  EXPECT_EQ(hello.failure, service.base() + "/ladder/api/c/hello: status code 500");
  const std::string log = community_log_text();
  EXPECT_NE(log.find(" api say: " + *say.failure + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("hello"), std::string::npos) << log;
  // With an empty base list, c_api answers the build's not-configured text instead of a network
  // error.
  use_bases({});
  EXPECT_EQ(call(app, "c_api", {{"path", "me"}}).failure, "the server is not configured in this build");
}

}  // namespace
}  // namespace obryn::test
