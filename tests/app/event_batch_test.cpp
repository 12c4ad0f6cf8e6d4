/*
 * Tests EventBatch, the queue of page events between deliveries. add returns true only when a
 * delivery has to be arranged, and take hands over the queue as JSON text of [name, payload]
 * pairs. taken then reports whether more was queued meanwhile. app_event_kind decides per event
 * whether a newer whole-state event replaces an older one and moves last, or whether it is a
 * change or one-off kept in order. Per-kind, entry and byte limits drop the oldest events, and the
 * batch then ends with an events_lost entry naming the kinds that lost some.
 */
#include "app/runtime/event_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/event_kinds.hpp"

namespace obryn {
namespace {

using nlohmann::json;

// What the page would get: the taken batch read back as [name, payload] pairs.
json taken_pairs(EventBatch& batch) {
  // take gives no text when nothing is queued, which is read back as an empty array.
  auto text = batch.take();
  return text ? json::parse(*text) : json::array();
}

json msg(const std::string& room, int id) {
  return {{"e", "msg"}, {"d", {{"room", room}, {"id", id}}}};
}

// The protocol: the first add after a quiet spell arranges a delivery, later adds join it, and
// adds after a take wait until taken() says another delivery is due.
TEST(EventBatch, OneDeliveryAtATimeAndNothingLostBetweenThem) {
  EventBatch batch(app_event_kind);
  EXPECT_TRUE(batch.add("net", "a")) << "nothing on the way: a delivery must be arranged";
  EXPECT_FALSE(batch.add("net", "b")) << "one is arranged already";
  EXPECT_EQ(taken_pairs(batch), json::parse(R"([["net","a"],["net","b"]])"));
  EXPECT_FALSE(batch.add("net", "c")) << "a batch is on its way: this one waits for the next";
  EXPECT_TRUE(batch.taken()) << "the page took the batch and more is queued";
  EXPECT_EQ(taken_pairs(batch), json::parse(R"([["net","c"]])"));
  EXPECT_FALSE(batch.taken()) << "nothing more queued";
  EXPECT_TRUE(batch.add("net", "d"));
}

TEST(EventBatch, NewerWholeStateEventsReplaceOlderOnesAndGoLast) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, json>> events;
    json want;
  };
  const std::vector<Row> rows = {
      {"progress",
       {{"progress", {{"done", 1}}}, {"net", "line"}, {"progress", {{"done", 2}}}},
       json::parse(R"([["net","line"],["progress",{"done":2}]])")},
      {"Online snapshot; the changes between stay, in order",
       {{"c_ev", {{"e", "online"}, {"d", 1}}}, {"c_ev", {{"e", "presence"}, {"d", 1}}},
        {"c_ev", {{"e", "presence"}, {"d", 2}}}, {"c_ev", {{"e", "online"}, {"d", 2}}}},
       json::parse(R"([["c_ev",{"d":1,"e":"presence"}],["c_ev",{"d":2,"e":"presence"}],["c_ev",{"d":2,"e":"online"}]])")},
      {"the player's record",
       {{"c_ev", {{"e", "me"}, {"d", 1}}}, {"c_ev", {{"e", "me"}, {"d", 2}}}},
       json::parse(R"([["c_ev",{"d":2,"e":"me"}]])")},
      {"changes and one-off events are never merged",
       {{"game_running", true}, {"game_running", false}, {"c_stream", {{"up", true}}}, {"c_stream", {{"up", false}}},
        {"c_ev", msg("all", 1)}, {"c_ev", msg("all", 1)}},
       json::parse(R"([["game_running",true],["game_running",false],["c_stream",{"up":true}],["c_stream",{"up":false}],)"
                   R"(["c_ev",{"d":{"id":1,"room":"all"},"e":"msg"}],["c_ev",{"d":{"id":1,"room":"all"},"e":"msg"}]])")},
  };
  // A fresh batch per row, so replacement works only within the events of one row.
  for (const auto& row : rows) {
    EventBatch batch(app_event_kind);
    for (const auto& [name, payload] : row.events) batch.add(name, payload);
    EXPECT_EQ(taken_pairs(batch), row.want) << row.what;
  }
}

// The limits are 5 per kind and 12 entries in all. There are 21 adds: update_done, nine "all"
// messages, two "ru" and nine net. The per-kind cap leaves all5..all9 and net5..net9, 13 in all,
// so the fullest kind gives one more (all5). That makes 9 dropped; rooms count as separate kinds.
TEST(EventBatch, AFloodKeepsTheNewestOfEachRoomAndTheRareEvents) {
  EventBatch batch(app_event_kind, EventBatchLimits{.per_kind = 5, .entries = 12, .bytes = 1u << 20});
  batch.add("update_done", {{"ok", true}});
  for (int id = 1; id <= 9; ++id) batch.add("c_ev", msg("all", id));
  for (int id = 1; id <= 2; ++id) batch.add("c_ev", msg("ru", 100 + id));
  for (int i = 1; i <= 9; ++i) batch.add("net", std::to_string(i));
  json got = taken_pairs(batch);
  ASSERT_FALSE(got.empty());
  // Whatever lost events is named last; the rare event lost nothing.
  EXPECT_EQ(got.back(), json::parse(R"(["events_lost",[["c_ev","msg","all"],["net"]]])"));
  got.erase(got.end() - 1);
  std::vector<std::string> seen;
  for (const auto& pair : got) {
    const json& p = pair[1];
    seen.push_back(pair[0] == "c_ev" ? p["d"]["room"].get<std::string>() + std::to_string(p["d"]["id"].get<int>())
                   : pair[0] == "net" ? "net" + p.get<std::string>()
                                      : pair[0].get<std::string>());
  }
  // Each kind holds its newest five; over twelve in all, the fullest kinds gave their oldest.
  EXPECT_EQ(seen, (std::vector<std::string>{"update_done", "all6", "all7", "all8", "all9", "ru101", "ru102",
                                            "net5", "net6", "net7", "net8", "net9"}));
  EXPECT_EQ(batch.dropped(), 9u);
}

// A list kept current by changes (the Online block's presence) is wrong once one is dropped: the
// page hears which kinds lost events, after the ones it did get, and only in that batch.
TEST(EventBatch, DroppedChangesAreNamedAfterTheEventsThatStayed) {
  // With the default limits, 500 of the 600 presence changes stay (101 to 600). The replaced
  // online snapshot goes after them, and events_lost comes last: 502 entries.
  EventBatch batch(app_event_kind);
  batch.add("c_ev", {{"e", "online"}, {"d", 0}});
  for (int i = 1; i <= 600; ++i) batch.add("c_ev", {{"e", "presence"}, {"d", {{"steam", std::to_string(i)}}}});
  batch.add("c_ev", {{"e", "online"}, {"d", 1}});
  json got = taken_pairs(batch);
  ASSERT_EQ(got.size(), 502u);
  EXPECT_EQ(got[0][1]["d"]["steam"], "101") << "the oldest changes went";
  EXPECT_EQ(got[499][1]["d"]["steam"], "600");
  EXPECT_EQ(got[500][1], json::parse(R"({"d":1,"e":"online"})")) << "a replaced snapshot is not lost";
  EXPECT_EQ(got[501], json::parse(R"(["events_lost",[["c_ev","presence"]]])"));

  // The loss was reported in the taken batch only, so the next batch holds just the new presence
  // change.
  EXPECT_FALSE(batch.add("c_ev", {{"e", "presence"}, {"d", 1}}));
  ASSERT_TRUE(batch.taken());
  EXPECT_EQ(taken_pairs(batch), json::parse(R"([["c_ev",{"d":1,"e":"presence"}]])")) << "said once";
}

// With a 4000-byte cap, only the two newest 1501-byte net payloads fit next to the message. The
// older three are dropped and named in events_lost.
TEST(EventBatch, BytesAreBoundedAndPayloadsStayScriptSafe) {
  EventBatch batch(app_event_kind, EventBatchLimits{.per_kind = 100, .entries = 100, .bytes = 4000});
  const std::string big(1500, 'x');
  for (int i = 0; i < 5; ++i) batch.add("net", big + std::to_string(i));
  batch.add("c_ev", {{"e", "msg"}, {"d", {{"room", "all"}, {"text", "a\u2028b</script>"}}}});
  auto text = batch.take();
  ASSERT_TRUE(text);
  // The test allows 100 bytes of text beyond the configured byte limit.
  EXPECT_LE(text->size(), 4100u);
  EXPECT_EQ(text->find("\u2028"), std::string::npos) << "written as an escape, never raw";
  const json got = json::parse(*text);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0][1], big + "3");
  EXPECT_EQ(got[1][1], big + "4");
  // U+2028 is written escaped in the text but parses back to the same character, and "</script>"
  // survives unchanged.
  EXPECT_EQ(got[2][1]["d"]["text"], "a\u2028b</script>");
  EXPECT_EQ(got[3], json::parse(R"(["events_lost",[["net"]]])"));
}

}  // namespace
}  // namespace obryn
