// The chat event stream: event reading, back-off, cursors, reconnection on a session change.
#include <gtest/gtest.h>

#include "app/community/chat_stream.hpp"
#include "app/community/community_session.hpp"
#include "app/community/session.hpp"
#include "app/community/sse_reader.hpp"
#include "tests/app/community_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Lines go to SseReader one at a time, and an Event step means a blank line closed a block that
// had data. The rows also show that an event name is trimmed, that comment, id and retry lines add
// nothing, and that data over kStreamEventCap ends the connection.
TEST(SseReader, EventsAsTheServiceWritesThem) {
  struct Row {
    std::vector<std::string> lines;
    std::vector<StreamEvent> events;
    bool ends = false;
  };
  auto ev = [](std::string name, json data) { return StreamEvent{std::move(name), std::move(data)}; };
  const std::vector<Row> rows = {
      {{"event: msg", R"(data: {"room":"all","id":42})", ""}, {ev("msg", {{"room", "all"}, {"id", 42}})}},
      {{"data: [1,", "data:    2]", ""}, {ev("", json::array({1, 2}))}},  // joined without separator
      {{"event:  online  ", ": a comment", "id: 7", "retry: 10", "data: {}", ""}, {ev("online", json::object())}},
      {{"event: x", "data: not json", "", "data: 1", ""}, {ev("", 1)}},  // the name goes with its block
      {{"", "event: y", ""}, {}},                                          // no data: nothing
      {{"data: \"\xff\""}, {}, true},                                      // not UTF-8: the connection ends
      {{"data:" + std::string(kStreamEventCap + 1, '1')}, {}, true},
  };
  for (const auto& row : rows) {
    SseReader reader;
    std::vector<StreamEvent> seen;
    bool ended = false;
    for (const auto& line : row.lines) {
      auto step = reader.line(line);
      if (step == SseReader::Step::Event) seen.push_back(reader.event());
      if (step == SseReader::Step::End) ended = true;
    }
    ASSERT_EQ(seen.size(), row.events.size()) << row.lines[0];
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, row.events[i].name);
      EXPECT_EQ(seen[i].data, row.events[i].data);
    }
    // Only 20 characters are printed, because the cap row's line is very long.
    EXPECT_EQ(ended, row.ends) << row.lines[0].substr(0, 20);
  }
}

// The steps run 1, 2, 5, 10 and 30 s by attempt, and 30 s from there on. With the first argument
// true, the wait is 30 s at any attempt. Jitter adds the random value modulo 2000 ms: 1999 adds
// 1999, 2000 adds 0, and 65535 adds 1535, giving 31535.
TEST(StreamWait, BackOffStepsAndJitter) {
  EXPECT_EQ(stream_wait(false, 0, 0), 1000ms);
  EXPECT_EQ(stream_wait(false, 1, 0), 2000ms);
  EXPECT_EQ(stream_wait(false, 2, 0), 5000ms);
  EXPECT_EQ(stream_wait(false, 3, 0), 10000ms);
  EXPECT_EQ(stream_wait(false, 4, 0), 30000ms);
  EXPECT_EQ(stream_wait(false, 99, 0), 30000ms);
  EXPECT_EQ(stream_wait(true, 3, 0), 30000ms);
  EXPECT_EQ(stream_wait(false, 0, 1999), 2999ms);
  EXPECT_EQ(stream_wait(false, 0, 2000), 1000ms);
  EXPECT_EQ(stream_wait(true, 0, 65535), 31535ms);
}

struct ChatStreamTest : CommunityFixture {
  // Stops and joins the loop, so no loop thread outlives the fixture's app.
  void TearDown() override {
    stop.store(true);
    if (loop.joinable()) loop.join();
  }
  // Runs the loop; `on_wait` sees each wait's turn (numbered from 1) before it starts.
  void run(std::function<void(int)> on_wait = {}) {
    ChatStreamHooks hooks;
    hooks.stop = &stop;
    // The hook records the clock's sleeping at each turn and returns 0, so every wait lacks jitter
    // and equals stream_wait's step.
    hooks.random = [this, on_wait]() -> std::optional<std::uint16_t> {
      int turn = 0;
      {
        std::lock_guard l(waits_mutex);
        waits_at.push_back(clock->slept());
        turn = static_cast<int>(waits_at.size());
      }
      // on_wait runs outside the lock, so it can set stop or change the session without blocking
      // waits().
      if (on_wait) on_wait(turn);
      return std::uint16_t{0};
    };
    // The thread captures this, so stop and waits_at must outlive it, which TearDown ensures.
    loop = std::thread([this, hooks] { chat_stream_loop(app, hooks); });
  }
  // The length of each wait that was over (from the sleeping the clock saw between turns).
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard l(waits_mutex);
    std::vector<std::chrono::milliseconds> out;
    // Lengths come from successive readings: n turns give n-1 lengths, and a wait still running at
    // the end has none.
    for (std::size_t i = 1; i < waits_at.size(); ++i) out.push_back(waits_at[i] - waits_at[i - 1]);
    return out;
  }

  std::atomic<bool> stop{false};
  std::mutex waits_mutex;
  std::vector<std::chrono::milliseconds> waits_at;  // the clock's sleeping at each wait's turn
  std::thread loop;
};

TEST_F(ChatStreamTest, ForwardsEventsKeepsCursorsAndReconnectsOnANewSession) {
  service.stream();
  run();
  ASSERT_TRUE(service.wait_for_stream(1, 60s));
  ASSERT_TRUE(test::eventually([&] { return community_session(*app).stream_up.load(); }));
  EXPECT_EQ(call(app, "c_stream_up").answer, json(true));
  auto first = service.requests_to("GET", "/ladder/api/c/stream");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(first[0].header("X-State"), "menu");
  EXPECT_FALSE(first[0].header("X-Token"));
  // The query starts with after= even before any cursor exists.
  EXPECT_EQ(query_of(first[0]).find("after="), 0u);

  // One event split over two data lines with CRLF endings. The page gets it as c_ev with "e" as
  // the name and "d" as the data, the room's cursor becomes 42, and c_stream reports up along with
  // the host.
  service.push("event: msg\r\ndata: {\"room\":\"stream room\",\r\ndata: \"id\":42}\r\n\r\n");
  ASSERT_TRUE(test::eventually([&] { return !events_named("c_ev").empty(); }));
  EXPECT_EQ(events_named("c_ev")[0], (json{{"d", {{"room", "stream room"}, {"id", 42}}}, {"e", "msg"}}));
  EXPECT_EQ(community_session(*app).room_cursors.copy()["stream room"], 42u);
  EXPECT_EQ(events_named("c_stream")[0], (json{{"host", service.base()}, {"up", true}}));

  // Signing in ends the connection at the next line; the new one carries the token and cursors.
  chat_session_store(*app, json{{"token", "tok-s"}});
  // This comment line is the next line that lets the loop notice the session change.
  service.push(": keep-alive\n");
  ASSERT_TRUE(service.wait_for_stream(2, 60s));
  auto second = service.requests_to("GET", "/ladder/api/c/stream");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].header("X-Token"), "tok-s");
  // Cursors go into the query as room:id, with the room name percent-encoded.
  EXPECT_NE(query_of(second[1]).find("stream%20room:42"), std::string::npos) << query_of(second[1]);
  // The head went out; the loop tells the page once it has read it.
  ASSERT_TRUE(test::eventually([&] { return events_named("c_stream").size() >= 3; }));
  auto ups = events_named("c_stream");
  // ups[1] is the down report for the first connection that ended.
  EXPECT_EQ(ups[1], (json{{"up", false}}));
  EXPECT_TRUE(waits().empty());  // a session change reconnects without waiting

  // A connection that ends normally waits 1 s.
  service.end_stream();
  // One wait took its turn at clock 0, and the clock then slept 1000 ms: the first step with zero
  // jitter.
  ASSERT_TRUE(service.wait_for_stream(3, 60s));
  {
    std::lock_guard l(waits_mutex);
    ASSERT_EQ(waits_at.size(), 1u);
    EXPECT_EQ(waits_at[0], 0ms);
  }
  EXPECT_EQ(clock->slept(), 1000ms);
}

// Stop is set on turn 6, so six failed attempts leave five finished waits. A refused connection
// starts at the second step, 2 s, unlike a normal end. The series gets a single log line that
// names the base without the query, and no c_stream event goes out since the stream never came up.
TEST_F(ChatStreamTest, RefusedBaseBacksOffAndLogsOnce) {
  ClosedPort closed;
  const std::string base = "http://127.0.0.1:" + std::to_string(closed.port());
  use_bases({base});
  run([&](int turn) {
    if (turn == 6) stop.store(true);
  });
  loop.join();
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2000ms, 5000ms, 10000ms, 30000ms, 30000ms}));
  const std::string log = community_log_text();
  EXPECT_NE(log.find("stream " + base + ": "), std::string::npos);
  EXPECT_EQ(log.find("stream "), log.rfind("stream "));  // one line for the series
  EXPECT_EQ(log.find("?after="), std::string::npos) << log;
  // One lost report per failed attempt.
  EXPECT_EQ(api_bases.lost().size(), 6u);
  EXPECT_TRUE(events_named("c_stream").empty());
}

// Each wait on a 503 lasts 30 s, with no log line and no lost report. The session change on turn 3
// cuts the third wait to 0 ms, and the four turns match four stream requests.
TEST_F(ChatStreamTest, Busy503WaitsHalfAMinuteUntilTheSessionChanges) {
  service.answer("GET", "/ladder/api/c/stream", Answer::status_only(503));
  run([&](int turn) {
    if (turn == 3) chat_session_store(*app, json{{"token", "t"}});
    if (turn == 4) stop.store(true);
  });
  loop.join();
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{30000ms, 30000ms, 0ms}));
  EXPECT_EQ(service.requests_to("GET", "/ladder/api/c/stream").size(), 4u);
  EXPECT_EQ(community_log_text(), "");
  EXPECT_TRUE(api_bases.lost().empty());
}

// With no base, the loop returns on its own without stop being set, and it emits no event.
TEST_F(ChatStreamTest, NoBaseEndsTheThread) {
  use_bases({});
  run();
  loop.join();
  EXPECT_TRUE(fakes.events->events().empty());
}

}  // namespace
}  // namespace obryn::test
