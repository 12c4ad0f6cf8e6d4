/*
 * Checks how the events feed is fetched. fetch_events asks the raw-file address first and then the
 * delivery copy, and returns the first body that is a JSON object with an events array, along with
 * that address. It also writes that body byte for byte to events.json in the given folder. When
 * both addresses fail, a usable cache answers and is left as it is; a missing or unusable cache
 * gives way to the built-in text. Two loopback servers stand in for the two hosts, and each test
 * routes their answers before calling fetch.
 */
#include "app/feeds/events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using nlohmann::json;
using test::LoopbackServer;
namespace fs = std::filesystem;

// The two paths differ only before the branch name: a slash on the raw host, an at sign on the
// delivery host.
constexpr const char* kRawPath = "/obryn-mod/obryn-launcher/main/events.json";
constexpr const char* kCdnPath = "/obryn-mod/obryn-launcher@main/events.json";

// A valid events file of exactly `size` bytes.
std::string padded_events(std::size_t size) {
  // head is 32 bytes and tail 2, so size must be at least 34; for example, size 100 gives 66 pad
  // characters.
  std::string head = R"({"events":[{"id":"big"}],"pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class EventsTest : public ::testing::Test {
 protected:
  // The body runs after raw and cdn are constructed, so their base URLs already exist when sources
  // is filled in.
  EventsTest() {
    sources.raw_base = raw.base_url();
    sources.cdn_base = cdn.base_url();
    sources.api_base = "http://127.0.0.1:1/";  // never asked for events
  }

  // Every fetch shares the agent and the temporary folder, so cache() names the very file
  // fetch_events reads and writes.
  EventsList fetch() { return fetch_events(*agent, sources, folder.path()); }
  fs::path cache() const { return folder / "events.json"; }

  std::shared_ptr<net::SharedWebAgent> agent = net::make_shared_web_agent();
  LoopbackServer raw;
  LoopbackServer cdn;
  test::TempDir folder;
  FeedSources sources;
};

TEST_F(EventsTest, AddressesAreTheRawFileThenTheDeliveryCopy) {
  EXPECT_EQ(events_addresses(sources),
            (std::vector<std::string>{raw.url(kRawPath), cdn.url(kCdnPath)}));
  // Each base ends in a slash and each path starts with one, yet the expected addresses hold a
  // single slash between them.
  const FeedSources product{.api_base = "https://api.code.obryn.example/",
                            .raw_base = "https://raw.code.obryn.example/",
                            .cdn_base = "https://cdn.obryn.example/gh/"};
  EXPECT_EQ(events_addresses(product),
            (std::vector<std::string>{
                "https://raw.code.obryn.example/obryn-mod/obryn-launcher/main/events.json",
                "https://cdn.obryn.example/gh/obryn-mod/obryn-launcher@main/events.json"}));
}

TEST_F(EventsTest, FirstAddressAnswersAndIsCachedAsSent) {
  // Spacing, the trailing newline and the extra note member must all survive into the cache, which
  // is compared as raw text.
  const std::string body = "{ \"events\" : [] ,\n \"note\": 1 }\n";  // empty lists count too
  raw.route(kRawPath, test::Answer::ok(body));
  auto got = fetch();
  EXPECT_EQ(got.source, raw.url(kRawPath));
  EXPECT_EQ(got.events, json::array());
  EXPECT_EQ(test::read_file(cache()), body);
  // No request at the delivery server shows the second address is asked only after the first
  // fails.
  EXPECT_EQ(cdn.request_count(), 0u);
}

TEST_F(EventsTest, AnyFailureAtTheFirstAddressMovesOnToTheSecond) {
  const std::string second = "{\"events\":[{\"id\":\"b\",\"title\":{\"ru\":\"Кубок\"}}],\n\"x\":true}";
  struct Case {
    std::string what;
    test::Answer first;
  };
  // Each case breaks one rule at the first address; a 500 carrying a valid events body still
  // counts as a failure.
  std::vector<Case> cases = {
      {"error status", test::Answer::status_only(500, R"({"events":[]})")},
      {"not found", test::Answer::status_only(404)},
      {"not JSON", test::Answer::ok("<html>events</html>")},
      {"JSON with trailing text", test::Answer::ok(R"({"events":[]} x)")},
      {"events not an array", test::Answer::ok(R"({"events":{"id":"a"}})")},
      {"no events member", test::Answer::ok(R"({"list":[]})")},
      {"not an object", test::Answer::ok(R"([{"events":[]}])")},
      {"not UTF-8", test::Answer::ok("{\"events\":[\"\xff\"]}")},
      {"connection dropped", test::Answer::dropped()},
      {"short body", test::Answer::ok(R"({"events":[]})").cut_after(5)},
      {"over the cap", test::Answer::ok(padded_events(kFeedBodyCap + 1))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the cache each pass ensures the file compared below came from this pass's fetch.
    fs::remove(cache());
    raw.route(kRawPath, c.first);
    cdn.route(kCdnPath, test::Answer::ok(second));
    auto got = fetch();
    EXPECT_EQ(got.source, cdn.url(kCdnPath));
    EXPECT_EQ(got.events, json::parse(second)["events"]);
    EXPECT_EQ(test::read_file(cache()), second);
  }
}

TEST_F(EventsTest, BodyAtTheCapIsAccepted) {
  // With the over-the-cap case above, this fixes the limit: exactly kFeedBodyCap bytes pass, one
  // more fails.
  raw.route(kRawPath, test::Answer::ok(padded_events(kFeedBodyCap)));
  auto got = fetch();
  EXPECT_EQ(got.source, raw.url(kRawPath));
  EXPECT_EQ(got.events, json::parse(R"([{"id":"big"}])"));
}

TEST_F(EventsTest, BothFailingUsesTheCacheAndLeavesItAlone) {
  const std::string cached = R"({"events":[{"id":"old"}]})";
  test::write_file(cache(), cached);
  raw.route(kRawPath, test::Answer::status_only(503));
  // The delivery copy answers 200, but its events member is a string, so it fails like the 503 and
  // the cache answers.
  cdn.route(kCdnPath, test::Answer::ok(R"({"events":"soon"})"));
  auto got = fetch();
  EXPECT_EQ(got.source, "cache");
  EXPECT_EQ(got.events, json::parse(R"([{"id":"old"}])"));
  EXPECT_EQ(test::read_file(cache()), cached);
}

TEST_F(EventsTest, UnusableOrMissingCacheFallsBackToTheBuiltInText) {
  raw.route(kRawPath, test::Answer::status_only(500));
  cdn.route(kCdnPath, test::Answer::dropped());
  auto builtin = json::parse(builtin_events_text())["events"];
  // The built-in events must be a non-empty array, or the comparison below could pass with nothing
  // to compare.
  ASSERT_TRUE(builtin.is_array());
  ASSERT_FALSE(builtin.empty());
  // The empty entry means no file at all, since it is never written; the others are an events
  // object, cut-off JSON and a top-level array.
  for (std::string cached : {"", "{\"events\":{}}", "{\"events\":[]", "[1,2]"}) {
    SCOPED_TRACE(cached);
    fs::remove(cache());
    if (!cached.empty()) test::write_file(cache(), cached);
    auto got = fetch();
    EXPECT_EQ(got.source, "built-in");
    EXPECT_EQ(got.events, builtin);
  }
}

// nlohmann::json keeps object members sorted by key, so the order in the text is read with the
// streaming reader instead. An empty outer optional from next_key fails the test, and an empty
// inner one ends the object.
TEST(BuiltinEvents, HasReadmeExampleAndEventsInThatOrder) {
  std::vector<std::string> keys;
  obryn::json::Reader reader(builtin_events_text());
  ASSERT_TRUE(reader.begin_object());
  while (true) {
    auto key = reader.next_key();
    ASSERT_TRUE(key);
    if (!*key) break;
    keys.push_back(**key);
    ASSERT_TRUE(reader.skip_value());
  }
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(keys, (std::vector<std::string>{"_readme", "_example", "events"}));
  auto example = json::parse(builtin_events_text())["_example"];
  for (const char* key : {"id", "title", "start", "end", "info", "url"}) {
    EXPECT_TRUE(example.contains(key)) << key;
  }
}

// Runs the events_get command through the app: the sources come from the fake process services,
// the cache goes to config_dir, and the answer adds a source member beside events.
TEST_F(EventsTest, CommandAnswersEventsAndSourceAndCachesInTheConfigFolder) {
  // Removed before and after, so no earlier run's cache can answer and this run leaves none
  // behind.
  fs::remove(config_dir() / "events.json");
  const std::string body = R"({"events":[{"id":"c"}]})";
  raw.route(kRawPath, test::Answer::status_only(502));
  cdn.route(kCdnPath, test::Answer::ok(body));

  test::FakeServices fakes;
  fakes.process->feed_sources.set(sources);
  auto result = test::call(test::make_app(fakes), "events_get");

  ASSERT_TRUE(result.answer) << result.failure.value_or("");
  // The dump is compared as text, so events must come before source.
  EXPECT_EQ(result.answer->dump(), R"({"events":[{"id":"c"}],"source":")" + cdn.url(kCdnPath) + "\"}");
  EXPECT_EQ(test::read_file(config_dir() / "events.json"), body);
  fs::remove(config_dir() / "events.json");
}

}  // namespace
}  // namespace obryn
