// The loopback community service's own behaviour that other tests rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/net/http_client.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using namespace std::chrono_literals;

// The service matches on method and path only. The query string is left out of the match but kept
// on the recorded request, so the POST to the same path gets a 404 and both requests are recorded
// in order.
TEST(CommunityService, MatchesMethodAndPathAndRecordsQuery) {
  CommunityService svc;
  svc.answer("GET", "/ladder/api/rooms", Answer::ok("get"));
  net::HttpClient client;
  auto get = client.fetch({.url = svc.base() + "/ladder/api/rooms?x=1"}, 1000);
  ASSERT_TRUE(get) << get.error().text;
  EXPECT_EQ(get->body, "get");
  auto post = client.fetch({.method = "POST", .url = svc.base() + "/ladder/api/rooms", .body = "b"}, 1000);
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().status, 404);
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(query_of(seen[0]), "x=1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "b");
}

// Each pass opens a new stream reader on its own thread. The first pass ends the stream and the
// second cuts it, and only the ended stream gives the reader a response head.
TEST(CommunityService, StreamWritesOnCommandAndEndsOrCuts) {
  CommunityService svc;
  svc.stream();
  for (bool cut : {false, true}) {
    std::vector<std::string> lines;
    std::atomic<std::size_t> heard{0};
    std::expected<net::ResponseHead, net::HttpError> result;
    std::thread reader([&] {
      net::HttpClient client;
      result = client.read_lines({.url = svc.base() + "/ladder/api/c/stream"}, {},
                                 [&](std::string_view line) {
                                   lines.emplace_back(line);
                                   ++heard;
                                   return true;
                                 });
    });
    // The second pass waits for two streams, counting the one opened by the first pass.
    std::size_t n = cut ? 2 : 1;
    ASSERT_TRUE(svc.wait_for_stream(n, 60s));
    // The event gives three lines (the event name, the JSON data and a blank line), and the raw
    // push gives a fourth, as checked below.
    svc.event("msg", {{"id", 1}});
    svc.push(": note\n");
    // A cut drops what the reader has not taken yet: end or cut once all four lines are in.
    EXPECT_TRUE(eventually([&] { return heard.load() >= 4; }));
    cut ? svc.cut_stream() : svc.end_stream();
    reader.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"event: msg", "data: {\"id\":1}", "", ": note"}));
    EXPECT_EQ(result.has_value(), !cut);
  }
}

}  // namespace
}  // namespace obryn::test
