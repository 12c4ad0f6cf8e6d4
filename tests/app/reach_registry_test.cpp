#include "app/reach/reach_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/app/reach_fakes.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/http_server.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::HandClock;
using test::LoopbackServer;
using test::ScriptedProbes;

constexpr std::int64_t kFirstStart = 1'700'000'000;

// Time-outs that a good loopback answer stays far within on a busy machine; a test of a server
// that never answers sets a short one of its own (`hang_budget`).
ReachConfig quick_config(std::shared_ptr<const Clock> clock = system_clock()) {
  ReachConfig config;
  config.probe_client.connect_timeout = 60s;
  config.probe_client.overall_timeout = 60s;
  config.clock = std::move(clock);
  return config;
}
// Ends a probe of a server that never answers soon; nothing else is measured against it.
constexpr auto hang_budget = 2s;

ReachConfig quick_scripted(ScriptedProbes& probes, std::shared_ptr<const Clock> clock = system_clock()) {
  ReachConfig config = quick_config(std::move(clock));
  config.prober = probes.prober();
  return config;
}

std::vector<std::string> bases_of(const std::vector<Probe>& records) {
  std::vector<std::string> out;
  for (const auto& p : records) out.push_back(p.base);
  return out;
}

TEST(ReachProbe, OutcomesOverHttp) {
  const std::string long_path = "/" + std::string(200, 'a') + "/";
  struct Row {
    const char* name;
    std::string path;  // the base's path on the server
    std::optional<test::Answer> answer;  // at path + "launcher.json"; none: nothing routed (404)
    bool timed;
    std::string err;    // exact; with `err_contains` only a part
    bool err_contains = false;
    bool hangs = false;  // the server never answers: only the time-out ends the probe
  };
  std::vector<Row> rows = {
      {"exactly the shortest good answer", "/m/", test::Answer::ok(std::string(16384, 'x')), true, ""},
      {"a long answer is read only in part", "/m/", test::Answer::ok(std::string(600'000, 'x')), true, ""},
      {"short answer", "/m/", test::Answer::ok(std::string(10000, 'x')), false, "short answer (10000 bytes)"},
      {"empty answer", "/m/", test::Answer::ok(""), false, "short answer (0 bytes)"},
      {"not found", "/m/", std::nullopt, false, "/m/launcher.json: status code 404", true},
      {"redirect to a missing file", "/m/", test::Answer::redirect("/gone"), false, "/gone: status code 404", true},
      {"accepts and says nothing", "/m/", test::Answer::ok(std::string(20000, 'x')).after(1h), false, "timed out", true, true},
      {"body stalls", "/m/", test::Answer::ok(std::string(20000, 'x')).stall_after_head(1h), false, "timed out", true, true},
      {"redirect loop", "/m/", test::Answer::redirect("/m/launcher.json"), false, "redirect", true},
      {"redirect to another protocol", "/m/", test::Answer::redirect("ftp://127.0.0.1/launcher.json"), false, "ftp", true},
      {"long failure text is cut", long_path, std::nullopt, false, "(cut)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    if (row.answer) server.route(row.path + "launcher.json", *row.answer);
    ReachConfig config = quick_config();
    if (row.hangs) config.probe_client.overall_timeout = hang_budget;
    ReachRegistry registry(config);
    const std::string base = server.url(row.path);
    Probe p = registry.probe(kMirrorSlot, base);
    EXPECT_EQ(p.base, base);
    EXPECT_EQ(p.ms.has_value(), row.timed) << p.err;
    if (row.timed) {
      EXPECT_EQ(p.err, "");
    } else if (row.err == "(cut)") {
      const std::string full = server.url(row.path) + "launcher.json: status code 404";
      EXPECT_EQ(p.err, full.substr(0, 120));
    } else if (row.err_contains) {
      EXPECT_NE(p.err.find(row.err), std::string::npos) << p.err;
    } else {
      EXPECT_EQ(p.err, row.err);
    }
  }
}

TEST(ReachProbe, RefusedConnectionFails) {
  ClosedPort closed;
  ReachRegistry registry(quick_config());
  Probe p = registry.probe(kApiSlot, closed.base_url());
  EXPECT_FALSE(p.ms);
  EXPECT_NE(p.err, "");
  EXPECT_LE(p.err.size(), 120u);
}

TEST(ReachProbe, RequestsTheSlotsPathWithItsOwnAgent) {
  LoopbackServer server;
  const std::string body(20000, 'x');
  server.route("/eu/Key/launcher.json", test::Answer::ok(body));
  server.route("/ladder/api/c/msgs?room=all&after=0&limit=120", test::Answer::ok(body));
  ReachRegistry registry(quick_config());

  // Every trailing "/" goes before the path is added; the letter case stays.
  const std::string mirror = server.url("/eu/Key//");
  const std::string api = server.url("//");
  EXPECT_TRUE(registry.probe(kMirrorSlot, mirror).ms);
  EXPECT_TRUE(registry.probe(kApiSlot, api).ms);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/eu/Key/launcher.json");
  EXPECT_EQ(requests[1].target, "/ladder/api/c/msgs?room=all&after=0&limit=120");
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "ObrynLauncher/1.4.7 reach");
}

TEST(ReachProbe, PasswordsInTheBaseStayOutOfTheFailureText) {
  LoopbackServer server;
  ClosedPort closed;
  ReachRegistry registry(quick_config());
  for (const std::string& base :
       {"http://alice:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/m/",
        "http://alice:s3cret@127.0.0.1:" + std::to_string(closed.port()) + "/m/"}) {
    Probe p = registry.probe(kMirrorSlot, base);
    EXPECT_FALSE(p.ms);
    EXPECT_NE(p.err, "");
    EXPECT_EQ(p.err.find("s3cret"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("alice"), std::string::npos) << p.err;
    EXPECT_EQ(p.base, base);
  }
}

TEST(ReachCutText, CountsCharactersNotBytes) {
  std::string two_byte;
  for (int i = 0; i < 130; ++i) two_byte += "\xC3\xA9";  // é
  std::string expected_two_byte;
  for (int i = 0; i < 120; ++i) expected_two_byte += "\xC3\xA9";
  struct Row {
    std::string in, out;
  };
  std::vector<Row> rows = {
      {std::string(119, 'a'), std::string(119, 'a')},
      {std::string(121, 'a'), std::string(120, 'a')},
      {two_byte, expected_two_byte},
      // An invalid byte counts as one character and is never split from nothing.
      {std::string(119, 'a') + "\xFF" + "bc", std::string(119, 'a') + "\xFF"},
      // A character is never cut in half.
      {std::string(119, 'a') + "\xE2\x82\xAC" + "x", std::string(119, 'a') + "\xE2\x82\xAC"},
  };
  for (const auto& row : rows) EXPECT_EQ(reach_cut_text(row.in), row.out);
}

TEST(ReachProbeRound, SortsByTimeThenFailuresInListOrder) {
  struct Row {
    const char* name;
    std::vector<Probe> answers;  // in base-list order
    std::vector<std::string> expected;
  };
  std::vector<Row> rows = {
      {"faster first, failures last", {{"A", 50, ""}, {"B", {}, "down"}, {"C", 10, ""}}, {"C", "A", "B"}},
      {"equal times keep list order", {{"A", 20, ""}, {"B", {}, "down"}, {"C", 20, ""}}, {"A", "C", "B"}},
      {"failures keep list order", {{"D", {}, "x"}, {"A", {}, "y"}, {"C", 0, ""}}, {"C", "D", "A"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedProbes probes;
    std::vector<std::string> bases;
    for (const auto& a : row.answers) {
      probes.answer(a.base, a.ms, a.err);
      bases.push_back(a.base);
    }
    ReachRegistry registry(quick_scripted(probes));
    std::vector<std::pair<reach_slot, std::vector<Probe>>> heard;
    registry.set_listener([&](reach_slot slot, const std::vector<Probe>& r) { heard.emplace_back(slot, r); });

    auto sorted = registry.probe_round(kApiSlot, bases);
    EXPECT_EQ(bases_of(sorted), row.expected);
    auto stored = registry.records(kApiSlot);
    EXPECT_TRUE(stored.measured);
    EXPECT_EQ(stored.list, sorted);
    EXPECT_FALSE(registry.records(kMirrorSlot).measured);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, kApiSlot);
    EXPECT_EQ(heard[0].second, sorted);
  }
}

TEST(ReachProbeRound, RealServersRankedByTheirAnswers) {
  const std::string body(20000, 'x');
  LoopbackServer a, b, c;
  // The slow server answers a second after the quick one's probe has ended, so it is the
  // slower whatever the machine's load.
  test::Gate quick_done(120s);
  a.route("/launcher.json", quick_done.holding(test::Answer::ok(body).after(1s)));
  b.route("/launcher.json", test::Answer::status_only(500));
  c.route("/launcher.json", test::Answer::ok(body));
  ReachConfig config = quick_config();
  const ReachRegistry* probing = nullptr;
  config.prober = [&](reach_slot slot, const std::string& base) {
    Probe p = probing->http_probe(slot, base);
    if (base == c.base_url()) quick_done.open();
    return p;
  };
  ReachRegistry registry(config);
  probing = &registry;
  auto sorted = registry.probe_round(kMirrorSlot, {a.base_url(), b.base_url(), c.base_url()});
  EXPECT_EQ(bases_of(sorted), (std::vector<std::string>{c.base_url(), a.base_url(), b.base_url()}));
  ASSERT_TRUE(sorted[1].ms);
  EXPECT_GE(*sorted[1].ms, 1000u);
  EXPECT_NE(sorted[2].err.find("status code 500"), std::string::npos) << sorted[2].err;
}

TEST(ReachProbeRound, EmptyBaseListStillCompletesAPass) {
  ReachRegistry registry(quick_config());
  registry.seed(kApiSlot, {{"https://old.example", 5, ""}});
  int calls = 0;
  registry.set_listener([&](reach_slot, const std::vector<Probe>& r) {
    ++calls;
    EXPECT_TRUE(r.empty());
  });
  registry.schedule(kApiSlot, 0);
  registry.wait_idle();
  EXPECT_EQ(calls, 1);
  auto stored = registry.records(kApiSlot);
  EXPECT_TRUE(stored.measured);
  EXPECT_TRUE(stored.list.empty());
  EXPECT_FALSE(registry.running(kApiSlot));
}

TEST(ReachOrder, MeasuredByTimeThenUnknownThenFailed) {
  ReachRegistry registry(quick_config());
  registry.seed(kMirrorSlot, {{"https://c.example/m", 10, ""},
                              {"https://a.example/m", 20, ""},
                              {"https://b.example/m", {}, "down"}});
  struct Row {
    const char* name;
    std::vector<std::string> candidates, expected;
  };
  std::vector<Row> rows = {
      {"unknown between measured and failed",
       {"https://x.example/m", "https://a.example/m", "https://b.example/m", "https://c.example/m"},
       {"https://c.example/m", "https://a.example/m", "https://x.example/m", "https://b.example/m"}},
      {"matched by base key, returned as given",
       {"https://B.example/m/", "HTTPS://A.EXAMPLE/M//"},
       {"HTTPS://A.EXAMPLE/M//", "https://B.example/m/"}},
      {"spaces are not trimmed: no match",
       {" https://b.example/m", "https://z.example/m"},
       {" https://b.example/m", "https://z.example/m"}},
      {"nothing to order", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(registry.order(kMirrorSlot, row.candidates), row.expected);
  }
  // The other slot has no records: list order.
  EXPECT_EQ(registry.order(kApiSlot, rows[0].candidates), rows[0].candidates);
}

TEST(ReachMarkLost, DemotesOnceAndMeasuresAgainOnlyAfterThirtySeconds) {
  auto clock = std::make_shared<HandClock>(kFirstStart);
  ScriptedProbes probes;
  probes.answer("https://a.example", 30);
  probes.answer("https://b.example", 40);
  ReachRegistry registry(quick_scripted(probes, clock));
  const std::vector<std::string> bases = {"https://a.example", "https://b.example"};
  registry.set_bases(kMirrorSlot, bases);
  registry.probe_round(kMirrorSlot, bases);
  ASSERT_EQ(probes.calls().size(), 2u);
  EXPECT_EQ(registry.last_start(kMirrorSlot), static_cast<std::uint64_t>(kFirstStart));

  // 29 s later: demoted with its own spelling kept, but no new pass.
  clock->set(kFirstStart + 29);
  registry.mark_lost(kMirrorSlot, "HTTPS://A.example/");
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 2u);
  auto records = registry.records(kMirrorSlot).list;
  EXPECT_EQ(records, (std::vector<Probe>{{"https://b.example", 40, ""}, {"https://a.example", {}, "lost"}}));
  EXPECT_EQ(registry.order(kMirrorSlot, bases),
            (std::vector<std::string>{"https://b.example", "https://a.example"}));

  // A second report of the same base changes nothing and starts nothing, even much later.
  clock->set(kFirstStart + 300);
  registry.mark_lost(kMirrorSlot, "https://a.example");
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 2u);
  EXPECT_EQ(registry.records(kMirrorSlot).list, records);

  // An unknown base is appended; 30 s or more after the last start a pass follows.
  clock->set(kFirstStart + 30);
  probes.close_gate();
  registry.mark_lost(kMirrorSlot, "https://new.example");
  EXPECT_EQ(registry.records(kMirrorSlot).list.back(), (Probe{"https://new.example", {}, "lost"}));
  ASSERT_TRUE(probes.wait_for_calls(4));
  probes.open_gate();
  registry.wait_idle();
  // The pass measured the slot's bases only: the mark for the unknown base is gone.
  EXPECT_EQ(bases_of(registry.records(kMirrorSlot).list), bases);
}

TEST(ReachMarkLost, NoPassWhenTheClockWentBackwards) {
  auto clock = std::make_shared<HandClock>(kFirstStart);
  ScriptedProbes probes;
  probes.answer("https://a.example", 30);
  ReachRegistry registry(quick_scripted(probes, clock));
  registry.set_bases(kMirrorSlot, {"https://a.example"});
  registry.probe_round(kMirrorSlot, {"https://a.example"});
  clock->set(kFirstStart - 3600);
  registry.mark_lost(kMirrorSlot, "https://a.example");
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 1u);
  EXPECT_EQ(registry.records(kMirrorSlot).list.back().err, "lost");
}

TEST(ReachSeed, KeptOnlyWhileNeverMeasuredAndEmpty) {
  const std::vector<Probe> cached = {{"https://a.example", 12, ""}, {"https://b.example", {}, "down"}};
  const std::vector<Probe> later = {{"https://z.example", 1, ""}};
  struct Row {
    const char* name;
    std::function<void(ReachRegistry&)> before;
    std::vector<Probe> expected;
    bool measured;
  };
  std::vector<Row> rows = {
      {"fresh slot", [](ReachRegistry&) {}, cached, false},
      {"second seed is dropped", [&](ReachRegistry& r) { r.seed(kMirrorSlot, later); }, later, false},
      // The report starts a pass, held at its probe until the row is checked.
      {"after a loss report", [](ReachRegistry& r) {
         r.set_bases(kMirrorSlot, {"https://l.example"});
         r.mark_lost(kMirrorSlot, "https://l.example");
       },
       {{"https://l.example", {}, "lost"}}, false},
      {"after an empty pass", [](ReachRegistry& r) { r.probe_round(kMirrorSlot, {}); }, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedProbes probes;
    auto clock = std::make_shared<HandClock>(kFirstStart);
    ReachRegistry registry(quick_scripted(probes, clock));
    probes.close_gate();
    row.before(registry);
    registry.seed(kMirrorSlot, cached);
    auto stored = registry.records(kMirrorSlot);
    EXPECT_EQ(stored.list, row.expected);
    EXPECT_EQ(stored.measured, row.measured);
    EXPECT_TRUE(registry.records(kApiSlot).list.empty());
    probes.open_gate();
  }
}

TEST(ReachSchedule, OnePassPerSlotAtATime) {
  ScriptedProbes probes;
  probes.answer("https://a.example", 5);
  ReachRegistry registry(quick_scripted(probes));
  registry.set_bases(kMirrorSlot, {"https://a.example"});
  registry.set_bases(kApiSlot, {"https://api.example"});
  probes.close_gate();

  // Many callers at once start one pass.
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { registry.schedule(kMirrorSlot, 0); });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(probes.wait_for_calls(1));
  EXPECT_TRUE(registry.running(kMirrorSlot));
  registry.schedule(kMirrorSlot, 0);

  // The other slot is not held up by it.
  registry.schedule(kApiSlot, 0);
  ASSERT_TRUE(probes.wait_for_calls(2));

  probes.open_gate();
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 2u);
  EXPECT_FALSE(registry.running(kMirrorSlot));
  EXPECT_FALSE(registry.running(kApiSlot));

  // Once the pass is over the next one may start.
  registry.schedule(kMirrorSlot, 0);
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 3u);
}

TEST(ReachSchedule, MinimumIntervalCountsFromTheLastStart) {
  auto clock = std::make_shared<HandClock>(kFirstStart);
  ScriptedProbes probes;
  ReachRegistry registry(quick_scripted(probes, clock));
  registry.set_bases(kApiSlot, {"https://api.example"});
  // Never measured: the last start is 0, long ago.
  registry.schedule(kApiSlot, 30);
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 1u);
  EXPECT_EQ(registry.last_start(kApiSlot), static_cast<std::uint64_t>(kFirstStart));
  clock->set(kFirstStart + 10);
  registry.schedule(kApiSlot, 30);
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 1u);
  registry.schedule(kApiSlot, 0);
  registry.wait_idle();
  EXPECT_EQ(probes.calls().size(), 2u);
}

TEST(ReachNowSecs, ZeroBeforeNineteenSeventy) {
  auto clock = std::make_shared<HandClock>(-5);
  ReachRegistry registry(quick_config(clock));
  EXPECT_EQ(registry.now_secs(), 0u);
  clock->set(kFirstStart);
  EXPECT_EQ(registry.now_secs(), static_cast<std::uint64_t>(kFirstStart));
}

}  // namespace
}  // namespace obryn
