// The failover loop against the loopback community service.
#include <gtest/gtest.h>

#include <mutex>

#include "app/community/api_request.hpp"
#include "app/community/builtin_bases.hpp"
#include "app/reach/reach_registry.hpp"
#include "app/reach/server_lists.hpp"
#include "tests/app/community_fixture.hpp"
#include "tests/support/community_service.hpp"

namespace obryn::test {
namespace {

using namespace std::chrono_literals;

// Fixed candidates; remembers every base reported lost.
struct FakeBases {
  // The candidates in order, returned unchanged for every request. Tests fill the list by
  // aggregate initialisation, as in FakeBases bases{{a, b}}.
  std::vector<std::string> list;
  // Guards lost between the report callback and lost_copy.
  mutable std::mutex mutex;
  std::vector<std::string> lost;
  // Builds the ApiEnv that api_request takes: the first callable supplies the candidate list and
  // the second records a base reported lost. Both capture this, so the FakeBases must outlive
  // every request made with the env.
  ApiEnv env() {
    return ApiEnv{[this] { return list; },
                  [this](const std::string& b) {
                    std::lock_guard l(mutex);
                    lost.push_back(b);
                  }};
  }
  // Copies under the lock, so a test compares a snapshot rather than a vector the callback could
  // still append to.
  std::vector<std::string> lost_copy() const {
    std::lock_guard l(mutex);
    return lost;
  }
};

// A plain GET of the rooms path with a 10 s time-out and the not-configured text that
// NoBaseGivesTheNotConfiguredTextWithoutTraffic expects. Tests change fields on the copy they get.
ApiCall rooms_call() {
  ApiCall call;
  call.path = "/ladder/api/rooms";
  call.timeout = 10s;
  call.not_configured = "the ladder server is not configured in this build";
  return call;
}

// What the first base does: it refuses the connection, answers with one of five statuses, or never
// answers.
enum class First { Refused, Status500, Status502, Status503, Status504, Hangs, Status404 };

struct FailoverRow {
  const char* name;
  First first;
  bool report_lost;  // the caller opts in
  // Whether the first base must be the only entry of the lost list afterwards.
  bool expect_lost;
};

class FailoverTable : public ::testing::TestWithParam<FailoverRow> {};

// In every row the second base answers, so the request succeeds there; the rows differ only in
// whether the first base is reported lost. That happens only for a refused connection, 502, 503,
// 504 and a time-out, and only when report_lost is set. A 500 or a 404 still moves on to the next
// base, but without a report.
TEST_P(FailoverTable, SecondBaseAnswersAndOnlyDownBasesAreReported) {
  const FailoverRow& row = GetParam();
  CommunityService one, two;
  // A port with nothing listening, so the Refused row's connection is refused at once.
  ClosedPort closed;
  two.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[]})"));
  std::string first_base = one.base();
  switch (row.first) {
    // Only this row swaps the first base for the closed port, and the service one then gets no
    // request at all.
    case First::Refused: first_base = "http://127.0.0.1:" + std::to_string(closed.port()); break;
    case First::Status500: one.answer("GET", "/ladder/api/rooms", Answer::status_only(500)); break;
    case First::Status502: one.answer("GET", "/ladder/api/rooms", Answer::status_only(502)); break;
    case First::Status503: one.answer("GET", "/ladder/api/rooms", Answer::status_only(503)); break;
    case First::Status504: one.answer("GET", "/ladder/api/rooms", Answer::status_only(504)); break;
    case First::Hangs: one.answer("GET", "/ladder/api/rooms", CommunityService::hang()); break;
    case First::Status404: one.answer("GET", "/ladder/api/rooms", Answer::status_only(404)); break;
  }
  // The order matters: the first base is tried first, so two is reached only after it failed.
  FakeBases bases{{first_base, two.base()}};
  ApiCall call = rooms_call();
  call.report_lost = row.report_lost;
  ApiSender send = fresh_api_sender();
  if (row.first == First::Hangs) {
    // The hanging base never answers, so its short budget ends it whatever the machine's load;
    // the good base gets a budget no busy machine reaches, so its answer cannot turn into a
    // time-out.
    call.timeout = 2s;
    // Checks that the request carries the call's timeout as overall_timeout, then raises the
    // budget to 120 s for any URL not under the hanging base. Because the prefix includes "/", a
    // base that merely shares leading characters with the hanging one (port 8080 versus 80801) is
    // not matched.
    send = [inner = send, hanging = one.base(), call](const net::Request& request, std::size_t cap) {
      EXPECT_EQ(request.overall_timeout, call.timeout) << request.url;
      net::Request sent = request;
      if (!request.url.starts_with(hanging + "/")) sent.overall_timeout = 120s;
      return inner(sent, cap);
    };
  }

  auto answer = api_request(call, send, bases.env());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->base, two.base());
  EXPECT_EQ(answer->response.body, R"({"rooms":[]})");
  if (row.expect_lost) {
    EXPECT_EQ(bases.lost_copy(), std::vector<std::string>{first_base});
  } else {
    EXPECT_TRUE(bases.lost_copy().empty());
  }
}

// The lambda's name becomes the test's suffix, for example
// Rows/FailoverTable.SecondBaseAnswersAndOnlyDownBasesAreReported/Status503NotOptedIn.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailoverTable,
    ::testing::Values(FailoverRow{"Refused", First::Refused, true, true},
                      FailoverRow{"Status500", First::Status500, true, false},
                      FailoverRow{"Status502", First::Status502, true, true},
                      FailoverRow{"Status503", First::Status503, true, true},
                      FailoverRow{"Status504", First::Status504, true, true},
                      FailoverRow{"Status503NotOptedIn", First::Status503, false, false},
                      FailoverRow{"RefusedNotOptedIn", First::Refused, false, false},
                      FailoverRow{"HangsPastTimeout", First::Hangs, true, true},
                      FailoverRow{"Status404", First::Status404, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A base that answered below 400 has taken the request: whatever goes wrong with its body, the
// answer stands with the empty body, and the next base never sees the request.
TEST(ApiRequest, AnAnsweredBaseIsFinalWhateverHappensToItsBody) {
  // The rows are named answers whose bodies cannot be used. Two stalling rows are added below.
  std::vector<std::pair<std::string, Answer>> rows = unusable_bodies(R"({"rooms":[1,2,3]})");
  // The stalling answers never go on (until the service stops), so the time-out is what ends them.
  rows.emplace_back("TimesOutWhileReading", Answer::ok(R"({"rooms":[]})").stall_after_head(1h));
  rows.emplace_back("TimesOutMidBody",
                    Answer::streamed({Piece{R"({"rooms":)", 0ms}, Piece{"[]}", 1h}}));
  for (auto& [name, first_answer] : rows) {
    CommunityService one, two;
    one.answer("GET", "/ladder/api/rooms", first_answer);
    two.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[]})"));
    FakeBases bases{{one.base(), two.base()}};
    ApiCall call = rooms_call();
    // Only the stalling rows need a time-out of their own; the others keep the call's, so that
    // a slow build (a sanitizer's) still gets the 10 MiB head out in time. Theirs still lets
    // the head through on a busy machine: only the stalled body may end it.
    if (name.starts_with("TimesOut")) call.timeout = 8s;
    auto answer = api_request(call, fresh_api_sender(), bases.env());
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    EXPECT_EQ(answer->base, one.base()) << name;
    EXPECT_EQ(answer->response.status, 200) << name;
    // The unusable body is dropped, but the answer keeps its 200 status.
    EXPECT_EQ(answer->response.body, "") << name;
    EXPECT_TRUE(two.requests().empty()) << name;
    EXPECT_TRUE(bases.lost_copy().empty()) << name;
  }
}

// A body that reads fully but is not JSON is handed back as it is. The first base's "not json" is
// the answer, and two is never asked.
TEST(ApiRequest, OnlyTheFirstAnsweringBaseIsAskedWhateverItsBody) {
  CommunityService one, two;
  one.answer("GET", "/ladder/api/rooms", Answer::ok("not json"));
  two.answer("GET", "/ladder/api/rooms", Answer::ok("{}"));
  FakeBases bases{{one.base(), two.base()}};
  auto answer = api_request(rooms_call(), shared_api_sender(net::make_shared_web_agent()), bases.env());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->base, one.base());
  EXPECT_EQ(answer->response.body, "not json");
  EXPECT_TRUE(two.requests().empty());
}

// When every base fails, the error is the last base's text, and on_failure runs once per failed
// base, in order. Without report_lost being set, the 503 base is still reported, while the 500
// base is not, as in the Status500 row.
TEST(ApiRequest, EveryBaseFailedGivesTheLastFailureText) {
  CommunityService one, two;
  one.answer("GET", "/ladder/api/rooms", Answer::status_only(503));
  two.answer("GET", "/ladder/api/rooms", Answer::status_only(500));
  FakeBases bases{{one.base(), two.base()}};
  std::vector<std::string> logged;
  ApiCall call = rooms_call();
  call.on_failure = [&](const std::string& base, const std::string& text) { logged.push_back(base + " " + text); };
  auto answer = api_request(call, shared_api_sender(net::make_shared_web_agent()), bases.env());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), two.base() + "/ladder/api/rooms: status code 500");
  EXPECT_EQ(logged, (std::vector<std::string>{one.base() + " " + one.base() + "/ladder/api/rooms: status code 503",
                                              two.base() + " " + answer.error()}));
  EXPECT_EQ(bases.lost_copy(), std::vector<std::string>{one.base()});
}

// An empty list ends the call before any send. The counting sender would have answered an empty
// Response, and sends stays 0.
TEST(ApiRequest, NoBaseGivesTheNotConfiguredTextWithoutTraffic) {
  FakeBases bases;
  std::size_t sends = 0;
  ApiSender counting = [&](const net::Request&, std::size_t) -> std::expected<net::Response, net::HttpError> {
    ++sends;
    return net::Response{};
  };
  auto answer = api_request(rooms_call(), counting, bases.env());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the ladder server is not configured in this build");
  EXPECT_EQ(sends, 0u);
}

// With report_503 off, a 503 base stays off the lost list while other down statuses still count:
// of 503 then 502, only the 502 base is reported.
TEST(ApiRequest, StreamCallersDoNotReport503) {
  CommunityService one, two;
  one.answer("GET", "/ladder/api/c/stream", Answer::status_only(503));
  two.answer("GET", "/ladder/api/c/stream", Answer::status_only(502));
  FakeBases bases{{one.base(), two.base()}};
  ApiCall call;
  call.path = "/ladder/api/c/stream";
  call.report_503 = false;
  auto answer = api_request(call, shared_api_sender(net::make_shared_web_agent()), bases.env());
  ASSERT_FALSE(answer);
  EXPECT_EQ(bases.lost_copy(), std::vector<std::string>{two.base()});
}

// The body goes out verbatim with a JSON content type, and no User-Agent header is added.
TEST(ApiRequest, SendsMethodBodyAndContentTypeButNoUserAgent) {
  CommunityService svc;
  svc.answer("POST", "/ladder/api/c/say", Answer::ok("{}"));
  FakeBases bases{{svc.base()}};
  ApiCall call;
  call.method = "POST";
  call.path = "/ladder/api/c/say";
  call.body = R"({"text":"hi"})";
  ASSERT_TRUE(api_request(call, shared_api_sender(net::make_shared_web_agent()), bases.env()));
  auto seen = svc.requests_to("POST", "/ladder/api/c/say");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"text":"hi"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("User-Agent").has_value());
}

// With carries_token set, a 307 to another path on the same base is followed, and the body with
// the token is sent there again. A 307 to another origin is refused before any request reaches it,
// and the base is not reported lost.
TEST(ApiRequest, TokenRequestsFollowRedirectsOnlyOnTheirOwnOrigin) {
  CommunityService svc, elsewhere;
  elsewhere.answer("POST", "/steal", Answer::ok("{}"));
  svc.answer("POST", "/ladder/api/c/me", Answer::redirect("/ladder/api/c/me2", 307));
  svc.answer("POST", "/ladder/api/c/me2", Answer::ok(R"({"me":1})"));
  svc.answer("POST", "/ladder/api/c/away", Answer::redirect(elsewhere.base() + "/steal", 307));
  FakeBases bases{{svc.base()}};
  ApiCall call;
  call.method = "POST";
  call.body = R"({"token":"secret"})";
  call.carries_token = true;

  call.path = "/ladder/api/c/me";
  auto same = api_request(call, shared_api_sender(net::make_shared_web_agent()), bases.env());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->response.body, R"({"me":1})");
  // A 307 keeps the method and body, so me2 must have seen the same POST body.
  ASSERT_EQ(svc.requests_to("POST", "/ladder/api/c/me2").size(), 1u);
  EXPECT_EQ(svc.requests_to("POST", "/ladder/api/c/me2")[0].body, R"({"token":"secret"})");

  call.path = "/ladder/api/c/away";
  auto away = api_request(call, shared_api_sender(net::make_shared_web_agent()), bases.env());
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(), svc.base() + "/ladder/api/c/away: redirect to another server refused");
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(bases.lost_copy().empty());
}

// Uses the program's ranked environment instead of FakeBases. After one answers 502 and is
// reported, ordered puts it after two, so the next request starts at two and one sees no further
// request.
TEST(ApiRequest, ALostBaseGoesLastForRequestsThatStartAfterwards) {
  CommunityService one, two;
  one.answer("GET", "/ladder/api/rooms", Answer::status_only(502));
  two.answer("GET", "/ladder/api/rooms", Answer::ok("{}"));
  ReachConfig config;
  // The prober answers the same Probe for each base, differing only in the base it names.
  config.prober = [](reach_slot, const std::string& base) { return Probe{base, 5, ""}; };
  auto registry_held = std::make_shared<ReachRegistry>(config);
  // The bases are given as one semicolon-separated string.
  auto hosts_held = std::make_shared<ApiHosts>(one.base() + ";" + two.base());
  ReachRegistry& registry = *registry_held;
  ApiHosts& hosts = *hosts_held;
  registry.probe_round(kApiSlot, hosts.base_list());
  // The environment every community request of the program uses.
  auto env_held = ranked_api_env(hosts_held, registry_held);
  const ApiEnv& env = *env_held;

  ASSERT_TRUE(api_request(rooms_call(), shared_api_sender(net::make_shared_web_agent()), env));
  EXPECT_EQ(one.requests().size(), 1u);
  EXPECT_EQ(hosts.ordered(registry), (std::vector<std::string>{two.base(), one.base()}));
  ASSERT_TRUE(api_request(rooms_call(), shared_api_sender(net::make_shared_web_agent()), env));
  EXPECT_EQ(one.requests().size(), 1u);  // the second request went to `two` first
  // Waits for the registry before the test's locals are destroyed.
  registry.wait_idle();
}

// Letters, digits and -._~ stay as they are. Every other byte becomes %XX in uppercase hex, so &,
// =, #, space, +, / and ? can no longer split or end a query. Each byte of a multi-byte sequence
// is escaped on its own, and an empty input gives an empty output.
TEST(QueryEncode, PlainValuesStayAndOthersCannotChangeTheQuery) {
  struct Row {
    std::string in, out;
  };
  for (const auto& row : std::vector<Row>{{"abcXYZ019-._~", "abcXYZ019-._~"},
                                          {"a&b=c#d", "a%26b%3Dc%23d"},
                                          {"x y+z/?", "x%20y%2Bz%2F%3F"},
                                          {"\xc3\xa9", "%C3%A9"},
                                          {"", ""}})
    EXPECT_EQ(query_encode(row.in), row.out) << row.in;
}

// The scheme and host are lowercased, the port is kept, the path and query are dropped, and user
// and password are removed. A relative URL has no origin and gives "".
TEST(UrlOrigin, SchemeHostAndPortOnly) {
  EXPECT_EQ(url_origin("HTTPS://Api.Example:8443/x?y"), "https://api.example:8443");
  EXPECT_EQ(url_origin("http://u:p@h/x"), "http://h");
  EXPECT_EQ(url_origin("/relative"), "");
}

}  // namespace
}  // namespace obryn::test

namespace obryn::test {
namespace {

// The {port} placeholder is replaced only by a run of digits: 41234 goes in, while an empty,
// non-numeric, signed or six-digit value, or one containing ';', leaves the bases unchanged. So
// does a list without the placeholder.
TEST(FillApiPort, OnlyAPortNumberIsPutIn) {
  const std::string bases = "http://127.0.0.1:{port};https://api2.obryn.example";
  EXPECT_EQ(fill_api_port(bases, "41234"), "http://127.0.0.1:41234;https://api2.obryn.example");
  for (const char* bad : {"", "12a", "1;x", "123456", "-1"}) EXPECT_EQ(fill_api_port(bases, bad), bases) << bad;
  EXPECT_EQ(fill_api_port("https://a.example;https://b.example", "80"), "https://a.example;https://b.example");
}

}  // namespace
}  // namespace obryn::test
