#include <gtest/gtest.h>

#include "core/netgame/publisher_check.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/net_fakes.hpp"

namespace obryn::netgame {
namespace {

using namespace std::chrono_literals;

TEST(PublisherVerdict, MedianOfTheConnectedEndpoints) {
  EXPECT_EQ(median_connect_ms({-1, -1, -1}), -1);
  EXPECT_EQ(median_connect_ms({40, -1, 90}), 90);
  EXPECT_EQ(median_connect_ms({300, 10, 50}), 50);
  EXPECT_EQ(median_connect_ms({-1, 7, -1}), 7);
}

TEST(PublisherVerdict, FirstRuleThatAppliesWins) {
  struct Case {
    std::vector<std::int64_t> ms;
    bool stream_ok;
    bool bridge;
    bool problem;
    std::string why;
    std::vector<bool> no_route = {};
  } cases[] = {
      {{-1, -1, -1}, false, true, true, "no network route to the Relic game servers", {true, true, true}},
      // A route to some of them: the others are closed ports, as without any failed route.
      {{-1, 20, -1}, false, true, true, "2 of 3 Relic game server ports do not answer", {true, false, false}},
      {{-1, 20, -1}, false, true, true, "2 of 3 Relic game server ports do not answer"},
      {{-1, -1, -1}, true, false, true, "3 of 3 Relic game server ports do not answer"},
      {{300, 300, 300}, false, true, true, "the stream to Relic stopped after 3 KB (boom)"},
      {{200, 200, 10}, true, false, false, ""},
      {{201, 201, 10}, true, true, true, "Relic answers in 201 ms"},
      {{10, 10, 10}, true, true, true, "your earlier setting sent every game through our server"},
  };
  for (const auto& c : cases) {
    PublisherMeasure m;
    m.relays_ms = c.ms;
    m.stream_ok = c.stream_ok;
    m.bridge = c.bridge;
    m.no_route = c.no_route;
    m.stream_bytes = 3 * 1024 + 1023;
    m.error = "boom";
    const auto v = publisher_verdict(m);
    EXPECT_EQ(v.problem, c.problem) << c.why;
    EXPECT_EQ(v.why, c.why);
  }
}

TEST(PublisherVerdict, RecordAndLogLine) {
  PublisherMeasure m;
  m.relays_ms = {35, 41, -1};
  m.stream_ok = true;
  m.stream_bytes = 10 * 1024;
  m.stream_secs = 2.25;
  m.stream_got = 16;
  const auto r = publisher_result(m, {"a:1", "b:2", "c:3"});
  EXPECT_EQ(r["closed"], 1);
  EXPECT_EQ(r["median_ms"], 41);
  EXPECT_DOUBLE_EQ(r["stream_s"].get<double>(), 2.3);
  EXPECT_EQ(r["old_bridge"], false);
  EXPECT_EQ(publisher_log_line(r),
            "relic probe: relays [35, 41, -1] ms, stream 16/16 requests 10 KB in 2.3 s - PROBLEM: 1 of 3 Relic "
            "game server ports do not answer");
  m.relays_ms = {1, 2, 3};
  m.stream_secs = 0;
  EXPECT_EQ(publisher_log_line(publisher_result(m, {"a:1", "b:2", "c:3"})),
            "relic probe: relays [1, 2, 3] ms, stream 16/16 requests 10 KB in 0.0 s");
}

struct PublisherCheck : ::testing::Test {
  PublisherTargets targets() const {
    PublisherTargets t;
    for (const auto& l : listeners) t.endpoints.push_back("127.0.0.1:" + std::to_string(l->port()));
    t.api_url = api.url("/community/leaderboard/getAvailableLeaderboards?title=dow2r");
    t.series_budget = 60s;  // no series here may end by the machine's speed
    return t;
  }
  // A budget that one answer held past it ends, and that the quick loopback answers before it
  // stay far within on a busy machine (a sanitizer's build beside a loaded one included). The
  // held answer takes longer than the budget itself, so it ends the series whatever the load;
  // its request's own time-out is longer still.
  PublisherTargets with_budget() const {
    auto t = targets();
    t.series_budget = kBudget;
    t.request_timeout = kBudget + 60s;
    return t;
  }
  static constexpr auto kBudget = 10s;
  std::vector<std::unique_ptr<test::TcpListener>> listeners = [] {
    std::vector<std::unique_ptr<test::TcpListener>> v;
    for (int i = 0; i < 3; ++i) v.push_back(std::make_unique<test::TcpListener>());
    return v;
  }();
  test::LoopbackServer api;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> log = [this](std::string_view l) { lines.emplace_back(l); };
};

TEST_F(PublisherCheck, CompleteSeriesWithOpenPortsIsNoProblem) {
  api.route("/community/leaderboard/getAvailableLeaderboards", test::Answer::ok(std::string(2048, 'j')));
  const auto r = publisher_check(false, targets(), log);
  EXPECT_EQ(r["problem"], false) << r.dump();
  EXPECT_EQ(r["closed"], 0);
  EXPECT_EQ(r["stream_ok"], true);
  EXPECT_EQ(r["stream_got"], 16);
  EXPECT_EQ(r["stream_kb"], 32);
  EXPECT_EQ(api.request_count(), 16u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("relic probe: relays [")) << lines[0];
}

TEST_F(PublisherCheck, SlowRequestEndsTheSeries) {
  // The 10th answer arrives after the budget: the series stops there.
  std::vector<test::Answer> answers(9, test::Answer::ok("x"));
  answers.push_back(test::Answer::ok("x").after(kBudget + 200ms));
  answers.push_back(test::Answer::ok("x"));
  api.route("/community/leaderboard/getAvailableLeaderboards", answers);
  const auto r = publisher_check(false, with_budget(), log);
  EXPECT_EQ(r["stream_got"], 10);
  EXPECT_EQ(r["stream_ok"], false);
  EXPECT_EQ(r["why"], "the stream to Relic stopped after 0 KB (too slow)");
}

TEST_F(PublisherCheck, LastRequestPastTheBudgetStillCompletesTheSeries) {
  std::vector<test::Answer> answers(15, test::Answer::ok("x"));
  answers.push_back(test::Answer::ok("x").after(kBudget + 200ms));
  api.route("/community/leaderboard/getAvailableLeaderboards", answers);
  const auto r = publisher_check(true, with_budget(), log);
  EXPECT_EQ(r["stream_got"], 16);
  EXPECT_EQ(r["stream_ok"], true);
  EXPECT_EQ(r["why"], "your earlier setting sent every game through our server");
  EXPECT_EQ(r["old_bridge"], true);
}

// Each endpoint says for itself whether it had a route: a refused port is a closed one, an
// address without a route is not.
TEST_F(PublisherCheck, RouteIsToldPerEndpoint) {
  auto t = targets();
  t.endpoints = {"255.255.255.255:27008", "127.0.0.1:" + std::to_string(test::closed_tcp_port()), t.endpoints[2]};
  api.route("/community/leaderboard/getAvailableLeaderboards", test::Answer::ok("x"));
  const auto r = publisher_check(false, t, log);
  EXPECT_EQ(r["relays_no_route"], nlohmann::json::array({true, false, false}));
  EXPECT_EQ(r["no_route"], false);
  EXPECT_EQ(r["closed"], 2);
  EXPECT_TRUE(r["relays_ms"][2].get<std::int64_t>() >= 0);
}

TEST(PublisherTargets, FromTheBuildSettings) {
  const auto t = publisher_targets_of("10.0.0.1:27008;10.0.0.2:27004;;10.0.0.3:27002", "https://api.example/");
  EXPECT_EQ(t.endpoints, (std::vector<std::string>{"10.0.0.1:27008", "10.0.0.2:27004", "10.0.0.3:27002"}));
  EXPECT_EQ(t.api_url, "https://api.example/community/leaderboard/getAvailableLeaderboards?title=dow2r");
  EXPECT_TRUE(t.configured());
  const auto none = publisher_targets_of("", "");
  EXPECT_TRUE(none.endpoints.empty());
  EXPECT_EQ(none.api_url, "");
  EXPECT_FALSE(none.configured());
}

TEST_F(PublisherCheck, BuildWithoutTheServersSendsNothing) {
  const auto r = publisher_check(false, PublisherTargets{}, log);
  EXPECT_EQ(r, (nlohmann::json{{"configured", false}, {"problem", false}}));
  EXPECT_EQ(api.request_count(), 0u);
  for (const auto& l : listeners) EXPECT_EQ(l->accepted(), 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{"relic probe: this build has no Relic servers configured"}));
}

TEST_F(PublisherCheck, ClosedPortsAndAFailedSeries) {
  auto t = targets();
  t.endpoints = {"127.0.0.1:" + std::to_string(test::closed_tcp_port()), "not an endpoint",
                 "127.0.0.1:" + std::to_string(test::closed_tcp_port())};
  api.route("/community/leaderboard/getAvailableLeaderboards", {test::Answer::ok("x"), test::Answer{500}});
  const auto r = publisher_check(false, t, log);
  EXPECT_EQ(r["closed"], 3);
  EXPECT_EQ(r["median_ms"], -1);
  EXPECT_EQ(r["relays_ms"], nlohmann::json::array({-1, -1, -1}));
  EXPECT_EQ(r["why"], "3 of 3 Relic game server ports do not answer");
  EXPECT_EQ(r["no_route"], false);
  EXPECT_EQ(r["relays_no_route"], nlohmann::json::array({false, false, false}));
  // The series still runs and is reported; an error status came from the API's server.
  EXPECT_EQ(r["stream_got"], 1);
  EXPECT_EQ(r["stream_ok"], false);
  EXPECT_EQ(r["stream_reached"], true);
  EXPECT_EQ(api.request_count(), 2u);
}

// Whether the series got as far as the API's server at all, told by its first request.
TEST_F(PublisherCheck, SeriesThatNeverReachesTheApi) {
  struct Case {
    const char* what;
    std::string url;
    bool reached;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(test::closed_tcp_port()) + "/x", false},
      {"no route", "http://255.255.255.255:8080/x", false},
      {"a name that never resolves", "http://api.relic.invalid/x", false},
      {"an error status", api.url("/missing"), true},
  };
  for (const auto& c : cases) {
    auto t = targets();
    t.api_url = c.url;
    const auto r = publisher_check(false, t, log);
    EXPECT_EQ(r["stream_reached"], c.reached) << c.what;
    EXPECT_EQ(r["stream_got"], 0) << c.what;
    EXPECT_EQ(r["stream_ok"], false) << c.what;
  }
}

// The kernel refuses a TCP connection to the broadcast address at once with "network is
// unreachable", as it does for any address without a route: no packet leaves this computer.
TEST_F(PublisherCheck, NoRouteToAnyEndpointIsNotClosedPorts) {
  auto t = targets();
  t.endpoints = {"255.255.255.255:27008", "255.255.255.255:27004", "255.255.255.255:27002"};
  api.route("/community/leaderboard/getAvailableLeaderboards", test::Answer::ok("x"));
  const auto r = publisher_check(false, t, log);
  EXPECT_EQ(r["relays_ms"], nlohmann::json::array({-1, -1, -1}));
  EXPECT_EQ(r["closed"], 3);
  EXPECT_EQ(r["no_route"], true);
  EXPECT_EQ(r["relays_no_route"], nlohmann::json::array({true, true, true}));
  EXPECT_EQ(r["problem"], true);
  EXPECT_EQ(r["why"], "no network route to the Relic game servers");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" - PROBLEM: no network route to the Relic game servers")) << lines[0];
}

}  // namespace
}  // namespace obryn::netgame
