/*
 * Tests the release news. release_note_lines turns markdown bodies into plain bullet lines, and
 * release_version, release_item and by_ts_desc build and order the news items. news_pass and
 * news_loop run against three loopback servers set as the API, raw and CDN bases. A pass fetches
 * both repositories' release lists, builds items, looks up Russian change logs for plain versions
 * and sorts the items newest first. It then stores them in app->release_news and writes news.json
 * with one "news" event, but only when the items changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/feeds/release_notes.hpp"
#include "app/startup/start_state.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using nlohmann::json;
using test::LoopbackServer;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Only "- " and "* " items with a space after the mark count. Space-led lines right after an item
// join it with one space. A blank, white, tab-led or heading line ends the joining. A link runs
// from '[' to the next "](" and on to ')', so "[a [b](u) c" keeps "a [b". The text a link is
// replaced with is not scanned again, so "[[a](b)](c)" gives "[a](c)".
TEST(ReleaseNoteLines, ReducesMarkdownToPlainBullets) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"- a\n* b", {"a", "b"}},
      {"## Heading\n-nospace\n+ plus\n1. numbered\n- kept", {"kept"}},
      {"-  two spaces", {" two spaces"}},
      {"-\n- \n*", {}},
      // continuations: space-led lines right after an item (or another continuation)
      {"- item\n  continued\n   again", {"item continued again"}},
      {"- x\r\n  y\r\n", {"x y"}},
      {"- x\n\n  after blank", {"x"}},
      {"- x\n   \n  after white line", {"x"}},
      {"- x\n\ttab led", {"x"}},
      {"- x\n# Heading\n  after heading", {"x"}},
      {"  before any item\n- x", {"x"}},
      {"- outer\n  - nested\n    more", {"outer", "nested more"}},
      // only the first 8 items
      {"- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8\n- 9\n- 10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      // links, bold and code marks
      {"- See [the notes](https://a.example/b) for **bold** `code`", {"See the notes for bold code"}},
      {"- [a](u) and [b](v)!", {"a and b!"}},
      {"- [a [b](u) c", {"a [b c"}},
      {"- [open only", {"[open only"}},
      {"- [x](no close", {"[x](no close"}},
      {"- [x] done](u)", {"x] done"}},
      {"- [[a](b)](c) [a](b)(c) ![i](u) [](x)]", {"[a](c) a(c) !i ]"}},
      {"- ](x) [a](b)", {"](x) a"}},
      {"- ***very*** ``x``", {"*very* x"}},
      {"- Быстрее **обновления**", {"Быстрее обновления"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_note_lines(c.text), c.expected) << c.text;
  }
}

// A release text is the service's to choose: one long line of links is read in one pass. At
// this size, replacing each link in place takes far longer than the test suite allows a test.
TEST(ReleaseNoteLines, LongLineOfLinksIsReducedInOnePass) {
  // 7<<20 is 7,340,032 links of six bytes each, about 44 MB on one line, reduced to that many 'a'
  // characters.
  constexpr std::size_t kLinks = 7u << 20;
  std::string text = "- ";
  text.reserve(2 + kLinks * 6);
  for (std::size_t i = 0; i < kLinks; ++i) text += "[a](b)";
  const Lines lines = release_note_lines(text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(kLinks, 'a'));
}

// Leading lowercase 'v's are stripped (vv1.0 gives 1.0), while 'V' is kept. Empty versions and
// those holding a space, a slash or an underscore are not plain, but a hyphen is allowed.
TEST(ReleaseNotes, VersionFromTagAndWhetherItNamesAChangeLog) {
  struct Case {
    std::string tag;
    std::string version;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"v1.4.7", "1.4.7", true},     {"vv1.0", "1.0", true},     {"V1.0", "V1.0", true},
      {"release-2", "release-2", true}, {"v", "", false},      {"", "", false},
      {"v2.0 beta", "2.0 beta", false}, {"a/b", "a/b", false}, {"1.0_rc", "1.0_rc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_version(c.tag), c.version) << c.tag;
    EXPECT_EQ(is_plain_version(release_version(c.tag)), c.plain) << c.tag;
  }
}

// A name that is missing, empty or not a string leaves the tag as the title. An empty release
// still gets every field, all empty. The published date "Март 3, 2025 г." gives "Март 3, 20",
// which is ten characters but more bytes.
TEST(ReleaseNotes, ItemTakesTheTagAsTitleWhenTheNameIsMissingOrEmpty) {
  for (json release : {json::parse(R"({"tag_name":"v3"})"), json::parse(R"({"tag_name":"v3","name":""})"),
                       json::parse(R"({"tag_name":"v3","name":7})")}) {
    EXPECT_EQ(release_item(release, "launcher", "")["title"], "v3") << release.dump();
  }
  auto bare = release_item(json::parse("{}"), "patches", "");
  EXPECT_EQ(bare.dump(),
            R"({"date":"","items":[],"items_ru":[],"kind":"patches","title":"","ts":"","version":""})");
  // The date is the first ten characters, not bytes.
  EXPECT_EQ(release_item(json{{"published_at", "Март 3, 2025 г."}}, "launcher", "")["date"], "Март 3, 20");
}

// String ts values sort in descending byte order, so the two-byte \xc3\xa9 text leads, ahead of
// the digit-led dates. The number and the missing ts come after all strings, in their input order.
// stable_sort keeps n=2 ahead of n=3 on equal dates.
TEST(ReleaseNotes, SortsByTimeTextNewestFirstAndKeepsTies) {
  std::vector<json> items = {
      {{"ts", "2025-01-01"}, {"n", 1}}, {{"ts", 5}},  {{"ts", "2025-03-01"}, {"n", 2}},
      json::object(),                   {{"ts", "\xc3\xa9"}}, {{"ts", "2025-03-01"}, {"n", 3}},
  };
  std::stable_sort(items.begin(), items.end(), by_ts_desc);
  std::vector<json> expected = {
      {{"ts", "\xc3\xa9"}},       {{"ts", "2025-03-01"}, {"n", 2}}, {{"ts", "2025-03-01"}, {"n", 3}},
      {{"ts", "2025-01-01"}, {"n", 1}}, {{"ts", 5}},                    json::object(),
  };
  EXPECT_EQ(items, expected);
}

// Each list asks for four releases per repository.
constexpr const char* kLauncherList = "/repos/obryn-mod/obryn-launcher/releases?per_page=4";
constexpr const char* kPatchesList = "/repos/obryn-mod/quellkit/releases?per_page=4";

// The raw path uses "/main" and the CDN path uses "@main". For example, ("obryn-mod/quellkit",
// "r7", false) gives "/obryn-mod/quellkit/main/changelog/r7/ru.md".
std::string ru_path(const std::string& repo, const std::string& version, bool cdn) {
  return "/" + repo + (cdn ? "@main" : "/main") + "/changelog/" + version + "/ru.md";
}

// The list holds five releases although four were asked for. The prerelease and the draft are
// dropped, and the fifth, v1.4.0, never appears in the news. The CRLF body with a space-led
// continuation becomes "Faster updates over slow links".
const char* const kLauncherReleases = R"([
  {"tag_name":"v1.4.7","name":"Launcher 1.4.7","published_at":"2025-03-02T10:00:00Z",
   "body":"## Changes\r\n- Faster **updates**\r\n  over slow links\r\n- See [notes](https://n.example/)\r\n",
   "draft":false,"prerelease":false},
  {"tag_name":"v1.4.8","name":"beta","published_at":"2025-03-05T10:00:00Z","prerelease":true},
  {"tag_name":"vv1.4.6","name":"","published_at":"2025-02-01T10:00:00Z","body":"- Fix `crash`"},
  {"tag_name":"v1.4.9","name":"draft","published_at":"2025-03-09T10:00:00Z","draft":true},
  {"tag_name":"v1.4.0","name":"fifth","published_at":"2025-03-10T00:00:00Z"}
])";

// "v2.0 beta" becomes version "2.0 beta", which is not plain, so no change log is asked for it.
// r7's empty body gives no items, but its change log is still asked for.
const char* const kPatchesReleases = R"([
  {"tag_name":"v2.0 beta","published_at":"2025-03-03T12:00:00Z","body":"* New maps"},
  {"tag_name":"r7","name":"Patch r7","published_at":"2025-01-20T08:00:00Z","body":""}
])";

// Items from both repositories are sorted together, newest ts first. Only 1.4.7 has a Russian
// change log routed on the raw server, so the other items keep empty items_ru.
const char* const kExpectedNews = R"([
  {"date":"2025-03-03","items":["New maps"],"items_ru":[],"kind":"patches","title":"v2.0 beta",
   "ts":"2025-03-03T12:00:00Z","version":"2.0 beta"},
  {"date":"2025-03-02","items":["Faster updates over slow links","See notes"],
   "items_ru":["Быстрее обновления"],"kind":"launcher","title":"Launcher 1.4.7",
   "ts":"2025-03-02T10:00:00Z","version":"1.4.7"},
  {"date":"2025-02-01","items":["Fix crash"],"items_ru":[],"kind":"launcher","title":"vv1.4.6",
   "ts":"2025-02-01T10:00:00Z","version":"1.4.6"},
  {"date":"2025-01-20","items":[],"items_ru":[],"kind":"patches","title":"Patch r7",
   "ts":"2025-01-20T08:00:00Z","version":"r7"}
])";

class NewsTest : public ::testing::Test {
 protected:
  // app takes fakes, which is declared before it, so fakes is already built here. Only the 1.4.7
  // change log is routed, and every other change-log path is left unrouted.
  NewsTest() : app(test::make_app(fakes)) {
    sources.api_base = api.base_url();
    sources.raw_base = raw.base_url();
    sources.cdn_base = cdn.base_url();
    api.route(kLauncherList, test::Answer::ok(kLauncherReleases));
    api.route(kPatchesList, test::Answer::ok(kPatchesReleases));
    raw.route(ru_path("obryn-mod/obryn-launcher", "1.4.7", false), test::Answer::ok("- Быстрее **обновления**\n"));
  }

  NewsPass pass() { return news_pass(*app, sources, folder.path()); }
  fs::path news_file() const { return folder / "news.json"; }
  // Counts the "news" events the fake event sink has recorded so far.
  std::size_t news_events() const {
    auto all = fakes.events->events();
    return static_cast<std::size_t>(std::ranges::count_if(all, [](const auto& e) { return e.first == "news"; }));
  }
  std::vector<json> expected_news() const { return json::parse(kExpectedNews).get<std::vector<json>>(); }

  LoopbackServer api;
  LoopbackServer raw;
  LoopbackServer cdn;
  test::TempDir folder;
  FeedSources sources;
  test::FakeServices fakes;
  std::shared_ptr<App> app;
};

// Both list requests carry the GitHub Accept header and the launcher's User-Agent, and the
// launcher list is fetched first. Change logs are asked only for 1.4.6, 1.4.7 and r7. The unrouted
// ones end without any CDN request.
TEST_F(NewsTest, PassBuildsSortedItemsFromBothRepositories) {
  ASSERT_EQ(pass(), NewsPass::Changed);
  EXPECT_EQ(app->release_news.copy(), expected_news());

  for (const auto& request : api.requests()) {
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("User-Agent"), "ObrynLauncher/1.4.7");
  }
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(api.requests()[0].target, kLauncherList);
  // No change log asked for skipped, unlooked-at or unplain versions.
  std::vector<std::string> asked;
  for (const auto& r : raw.requests()) asked.push_back(r.path);
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{ru_path("obryn-mod/obryn-launcher", "1.4.6", false),
                                             ru_path("obryn-mod/obryn-launcher", "1.4.7", false),
                                             ru_path("obryn-mod/quellkit", "r7", false)}));
  EXPECT_EQ(cdn.request_count(), 0u);  // 404s end the search
}

// The first pass writes the items' dump and emits one event with a null payload. After the file is
// deleted, a pass with the same feed is Unchanged: it neither rewrites the file nor emits. A new
// patches list makes the pass Changed again, with r8 first as the newest item.
TEST_F(NewsTest, SameFeedWritesAndEmitsOnceAndAChangeDoesAgain) {
  ASSERT_EQ(pass(), NewsPass::Changed);
  EXPECT_EQ(test::read_file(news_file()), json(expected_news()).dump());
  EXPECT_EQ(news_events(), 1u);
  EXPECT_EQ(fakes.events->events().back().second, nullptr);

  fs::remove(news_file());
  EXPECT_EQ(pass(), NewsPass::Unchanged);
  EXPECT_FALSE(fs::exists(news_file()));
  EXPECT_EQ(news_events(), 1u);

  api.route(kPatchesList, test::Answer::ok(R"([{"tag_name":"r8","published_at":"2025-04-01T00:00:00Z"}])"));
  ASSERT_EQ(pass(), NewsPass::Changed);
  EXPECT_EQ(news_events(), 2u);
  auto news = app->release_news.copy();
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0]["version"], "r8");
  EXPECT_EQ(test::read_file(news_file()), json(news).dump());
}

// News read back from news.json by a restarted app equals the stored items, so the restarted app's
// first pass finds nothing changed and emits no event.
TEST_F(NewsTest, CachedNewsReadAtStartCountsAsUnchanged) {
  ASSERT_EQ(pass(), NewsPass::Changed);
  auto restarted = test::make_app(fakes);
  restarted->release_news.set(read_release_news(folder.path()));
  EXPECT_EQ(restarted->release_news.copy(), expected_news());
  EXPECT_EQ(news_pass(*restarted, sources, folder.path()), NewsPass::Unchanged);
  EXPECT_EQ(news_events(), 1u);
}

// big is kFeedBodyCap spaces plus two brackets, so it is two bytes over the cap. Each case
// restores both lists, breaks one, and checks that an abandoned pass keeps the earlier news,
// writes no file and emits nothing.
TEST_F(NewsTest, AFailedListAbandonsThePass) {
  std::string big = "[" + std::string(kFeedBodyCap, ' ') + "]";
  struct Case {
    std::string what;
    const char* list;
    test::Answer answer;
  };
  std::vector<Case> cases = {
      {"second repository fails", kPatchesList, test::Answer::status_only(500)},
      {"first repository fails", kLauncherList, test::Answer::dropped()},
      {"not an array", kPatchesList, test::Answer::ok(R"({"message":"rate limited"})")},
      {"not JSON", kPatchesList, test::Answer::ok("[{")},
      {"not UTF-8", kLauncherList, test::Answer::ok("[\"\xc3\"]")},
      {"over the cap", kPatchesList, test::Answer::ok(big)},
  };
  const std::vector<json> before = {json{{"ts", "old"}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.route(kLauncherList, test::Answer::ok(kLauncherReleases));
    api.route(kPatchesList, test::Answer::ok(kPatchesReleases));
    api.route(c.list, c.answer);
    app->release_news.set(before);
    EXPECT_EQ(pass(), NewsPass::Abandoned);
    EXPECT_EQ(app->release_news.copy(), before);
    EXPECT_FALSE(fs::exists(news_file()));
    EXPECT_EQ(news_events(), 0u);
  }
}

// A raw answer is used as it is. An error status, a dropped connection or an over-cap body moves
// to the CDN copy. A 404 or a non-UTF-8 body gives no Russian lines and the CDN is not asked. Each
// case clears the news first, so every pass counts as changed.
TEST_F(NewsTest, RussianChangeLogFallsBackToTheDeliveryCopyOnlyWhenUnreachable) {
  api.route(kLauncherList, test::Answer::ok(R"([{"tag_name":"v1.0","published_at":"t"}])"));
  api.route(kPatchesList, test::Answer::ok("[]"));
  const std::string raw_path = ru_path("obryn-mod/obryn-launcher", "1.0", false);
  const std::string cdn_path = ru_path("obryn-mod/obryn-launcher", "1.0", true);
  struct Case {
    std::string what;
    test::Answer raw_answer;
    test::Answer cdn_answer;
    Lines expected;
    bool cdn_asked;
  };
  std::vector<Case> cases = {
      {"raw answers", test::Answer::ok("- от raw"), test::Answer::ok("- от cdn"), {"от raw"}, false},
      {"raw error status", test::Answer::status_only(503), test::Answer::ok("- от cdn"), {"от cdn"}, true},
      {"raw unreachable", test::Answer::dropped(), test::Answer::ok("- от cdn"), {"от cdn"}, true},
      {"raw over the cap", test::Answer::ok(std::string(kFeedBodyCap + 1, '-')), test::Answer::ok("- от cdn"),
       {"от cdn"}, true},
      {"raw 404", test::Answer::status_only(404), test::Answer::ok("- от cdn"), {}, false},
      {"raw not UTF-8", test::Answer::ok("- \xff"), test::Answer::ok("- от cdn"), {}, false},
      {"both fail", test::Answer::status_only(500), test::Answer::status_only(500), {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw.route(raw_path, c.raw_answer);
    cdn.route(cdn_path, c.cdn_answer);
    cdn.clear_requests();
    app->release_news.set({});
    ASSERT_EQ(pass(), NewsPass::Changed);
    auto news = app->release_news.copy();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]["items_ru"].get<Lines>(), c.expected);
    EXPECT_EQ(cdn.request_count() > 0, c.cdn_asked);
  }
}

TEST_F(NewsTest, LoopPassesAtOnceThenEveryHour) {
  std::vector<std::chrono::seconds> sleeps;
  std::vector<std::size_t> passes_before_sleep;
  NewsLoopHooks hooks;
  app->services.process->feed_sources.set(sources);
  hooks.folder = [&] { return folder.path(); };
  // The hook records each sleep and the number of launcher-list requests made so far. It returns
  // false on the third call, which ends the loop, so the counts 1, 2, 3 show a pass before the
  // first sleep and one after each sleep. Each sleep lasts 3600 seconds, and only one event is
  // emitted because the feed never changes.
  hooks.sleep = [&](std::chrono::seconds s) {
    sleeps.push_back(s);
    passes_before_sleep.push_back(api.requests_to("/repos/obryn-mod/obryn-launcher/releases").size());
    return sleeps.size() < 3;
  };
  news_loop(app, hooks);
  EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(3, std::chrono::seconds(3600)));
  EXPECT_EQ(passes_before_sleep, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(app->release_news.copy(), expected_news());
  EXPECT_EQ(news_events(), 1u);
}

}  // namespace
}  // namespace obryn
