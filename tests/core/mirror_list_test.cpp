#include "core/net/mirror_list.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/util/errno_name.hpp"
#include "tests/support/http_server.hpp"

namespace obryn::net {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::LoopbackServer;

TEST(MakeMirrorList, KeepsHttpBasesWithSlashWithoutRepeats) {
  struct Row {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  std::vector<Row> rows = {
      {{"https://a.example/m", "https://a.example/m/"}, {"https://a.example/m/"}},
      {{"http://b.example/", "https://b.example/"}, {"http://b.example/", "https://b.example/"}},
      {{"HTTPS://c.example/", "c.example/", "ftp://c.example/", "", " https://c.example/"}, {}},
      {{"https://d.example/x/", "https://D.example/x/"}, {"https://d.example/x/", "https://D.example/x/"}},
      // No host, or a blank or control character a request could not carry.
      {{"http://", "https://", "http://127.0.0.1:1/x y", "https://e.example/\x01/", "http://f .example/"},
       {}},
      {{"http://127.0.0.1:1/x%20y", "http://[::1]:8080/m", "https://user:pw@g.example:443/a/b/"},
       {"http://127.0.0.1:1/x%20y/", "http://[::1]:8080/m/", "https://user:pw@g.example:443/a/b/"}},
  };
  for (const auto& row : rows) {
    auto list = make_mirror_list(row.in);
    EXPECT_EQ(list.urls, row.out);
    EXPECT_EQ(list.failed, std::vector<bool>(row.out.size(), false));
    EXPECT_EQ(list.current, 0u);
    EXPECT_EQ(list.downloaded_bytes->load(), 0u);
    EXPECT_FALSE(list.cancel->load());
    EXPECT_FALSE(list.logger);
  }
}

TEST(MakeMirrorList, ClientSettings) {
  auto s = make_mirror_list(std::vector<std::string>{}).agent.settings();
  EXPECT_EQ(s.connect_timeout, 8s);
  EXPECT_EQ(s.read_timeout, 30s);
  EXPECT_EQ(s.overall_timeout, 0ms);
  EXPECT_EQ(s.user_agent, "ObrynLauncher/1.4.7");
  EXPECT_EQ(s.max_redirects, 5);
}

TEST(MirrorBaseList, ExtraFirstThenCatalogueThenBuiltInWithoutRepeats) {
  struct Row {
    const char* name;
    std::string extra;
    std::vector<std::string> catalogue;
    std::string builtin;
    std::vector<std::string> urls;
    std::vector<std::string> slot0;
  };
  std::vector<Row> rows = {
      {"no extra, no catalogue", "", {}, " https://m1.example/eu/k/ ;;https://m2.example/eu/k/",
       {"https://m1.example/eu/k/", "https://m2.example/eu/k/"},
       {"https://m1.example/eu/k/", "https://m2.example/eu/k/"}},
      {"extra with spaces and capitals matches a catalogue entry", "  https://Mine.Example/x  ",
       {"https://mine.example/x/", "https://cat.example/"}, "https://m1.example/",
       {"https://Mine.Example/x/", "https://cat.example/", "https://m1.example/"},
       {"https://cat.example/", "https://m1.example/"}},
      {"catalogue entries are taken as they stand", "", {" https://lead.example/", "https://m1.example"},
       "https://m1.example/", {"https://m1.example/"}, {" https://lead.example/", "https://m1.example"}},
      {"a catalogue repeat of a built-in one keeps the catalogue's spelling", "", {"https://M1.example//"},
       "https://m1.example/", {"https://M1.example//"}, {"https://M1.example//"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> handed;
    MirrorRanking ranking{.set_bases = [&](const std::vector<std::string>& b) { handed = b; }, .order = {}};
    auto list = mirror_base_list(row.extra, row.catalogue, row.builtin, ranking);
    EXPECT_EQ(list.urls, row.urls);
    EXPECT_EQ(handed, row.slot0);
  }
}

TEST(MirrorBaseList, RegistryOrdersAllButTheExtraMirror) {
  std::vector<std::string> asked;
  MirrorRanking ranking{
      .set_bases = {},
      .order =
          [&](const std::vector<std::string>& bases) {
            asked = bases;
            return std::vector<std::string>(bases.rbegin(), bases.rend());
          },
  };
  auto list = mirror_base_list("http://own.example/", std::vector<std::string>{"https://c1.example/"},
                               "https://m1.example/;https://m2.example/", ranking);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://c1.example/", "https://m1.example/", "https://m2.example/"}));
  EXPECT_EQ(list.urls, (std::vector<std::string>{"http://own.example/", "https://m2.example/", "https://m1.example/",
                                                 "https://c1.example/"}));
}

// Holds for the product's mirrors and for the loopback stand-ins test builds carry.
TEST(MirrorBaseList, BuiltInBasesAreWellFormed) {
  auto list = mirror_base_list("", std::vector<std::string>{});
  ASSERT_EQ(list.urls.size(), 4u);
  for (const auto& url : list.urls) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/")) << url;
  }
}

TEST(MirrorHost, HostWithPortWithoutCredentials) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"https://m1.example/eu/k/", "m1.example"},
      {"http://127.0.0.1:8080/x/", "127.0.0.1:8080"},
      {"m1.example/eu/", "m1.example"},
      {"https://a.example://b/c", "a.example"},
      {"https://user:pw@m1.example:81/x/", "m1.example:81"},
      {"", ""},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(mirror_host(url), host) << url;
}

// A text this program wrote from the system's words gives back the file and the code; any
// other text gives nothing, so it stays the back end's own.
TEST(UpdateError, TheSystemsOwnWordsAtTheEndGiveTheFileAndTheCode) {
  struct Row {
    std::string text;
    std::string what;  // empty: no system reason
    std::string name;
  };
  const std::vector<Row> rows = {
      {std::string("keydefaults.lua: ") + std::strerror(EROFS), "keydefaults.lua", "EROFS"},
      {std::string("Obryn/data/a.sga: cannot be deleted: ") + std::strerror(EPERM),
       "Obryn/data/a.sga: cannot be deleted", "EPERM"},
      {std::string("x: ") + std::strerror(ENOSPC), "x", "ENOSPC"},
      {std::string("x: ") + std::strerror(EXDEV), "x", "EXDEV"},
      {":attack: \"Control+\" is not a key the game knows", "", ""},
      {std::strerror(EACCES), "", ""},  // nothing named before the reason
  };
  for (const auto& row : rows) {
    auto split = split_system_reason(row.text);
    if (row.what.empty()) {
      EXPECT_FALSE(split) << row.text;
      continue;
    }
    ASSERT_TRUE(split) << row.text;
    EXPECT_EQ(split->what, row.what);
    EXPECT_EQ(split->errno_name, row.name);
  }
}

TEST(UpdateError, ADiskErrorCarriesItsFileAndCode) {
  const auto error = UpdateError::disk("Obryn/x.dll", std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(error.display(), "Disk: Obryn/x.dll: " + std::error_code(EACCES, std::generic_category()).message());
  EXPECT_EQ(error.facts["kind"], "disk");
  EXPECT_EQ(error.facts["path"], "Obryn/x.dll");
  EXPECT_EQ(error.facts["errno"], "EACCES");
  EXPECT_EQ(errno_name(std::make_error_code(std::errc::io_error)), "EIO");
  EXPECT_EQ(errno_name(12345), "");
}

TEST(UpdateError, DisplayTexts) {
  EXPECT_EQ(UpdateError::cancelled().display(), "Cancelled");
  EXPECT_EQ(UpdateError::network("m: down").display(), "Network: m: down");
  EXPECT_EQ(UpdateError::disk("No space left on device").display(), "Disk: No space left on device");
  EXPECT_EQ(UpdateError::other("bad version id").display(), "bad version id");
}

// Three fake mirrors A, B and C, and a list over them whose lines are kept.
class Failover : public ::testing::Test {
 protected:
  std::array<LoopbackServer, 3> servers;
  std::vector<std::string> lines;

  MirrorList list() {
    std::vector<std::string> bases;
    for (auto& s : servers) bases.push_back(s.base_url());
    auto l = make_mirror_list(bases);
    l.logger = [this](const std::string& line) { lines.push_back(line); };
    return l;
  }
  // "{A}", "{B}", "{C}" become the hosts of the three servers.
  std::string fill(std::string text) const {
    for (int i = 0; i < 3; ++i) {
      std::string mark = std::string("{") + char('A' + i) + "}";
      std::string host = "127.0.0.1:" + std::to_string(servers[i].port());
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), host);
    }
    return text;
  }
  std::vector<std::string> fill(const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(fill(t));
    return out;
  }
  std::array<std::size_t, 3> counts() const {
    return {servers[0].request_count(), servers[1].request_count(), servers[2].request_count()};
  }
};

TEST_F(Failover, TriesMirrorsInRotationAndSkipsFlaggedOnes) {
  const Answer ok_a = Answer::ok("from A"), ok_b = Answer::ok("from B"), ok_c = Answer::ok("from C");
  const Answer oversize = Answer::ok("").with_header("Content-Length", "67108865").cut_after(0);
  struct Row {
    const char* name;
    std::array<Answer, 3> answers;
    std::vector<bool> failed_before;
    std::size_t current_before;
    std::vector<std::string> lines;
    std::string result;  // the body, or the error's display text
    std::vector<bool> failed_after;
    std::size_t current_after;
    std::array<std::size_t, 3> requests;
  };
  std::vector<Row> rows = {
      {"the first mirror serves", {ok_a, ok_b, ok_c}, {false, false, false}, 0,
       {"try\t{A}\t1\t3"}, "from A", {false, false, false}, 0, {1, 0, 0}},
      {"a flagged mirror is passed over without a line", {Answer::status_only(500), ok_b, ok_c},
       {false, true, false}, 0,
       {"try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/f: status code 500", "try\t{C}\t3\t3"}, "from C",
       {true, true, false}, 2, {1, 0, 1}},
      {"a 404 does not flag the mirror", {Answer::status_only(404), ok_b, ok_c}, {false, false, false}, 0,
       {"try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/f: status code 404", "try\t{B}\t2\t3"}, "from B",
       {false, false, false}, 1, {1, 1, 0}},
      {"the fetch starts at the mirror that served last", {ok_a, ok_b, ok_c}, {false, false, false}, 1,
       {"try\t{B}\t1\t3"}, "from B", {false, false, false}, 1, {0, 1, 0}},
      {"the rotation wraps around", {ok_a, ok_b, Answer::dropped()}, {false, false, false}, 2,
       {"try\t{C}\t1\t3", "fail\t{C}\t*", "try\t{A}\t2\t3"}, "from A", {false, false, true}, 0, {1, 0, 1}},
      {"with every mirror flagged only the last of the rotation is tried", {ok_a, ok_b, ok_c},
       {true, true, true}, 0, {"try\t{C}\t3\t3"}, "from C", {true, true, false}, 2, {0, 0, 1}},
      {"an oversize body fails that mirror", {oversize, ok_b, ok_c}, {false, false, false}, 0,
       {"try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/f: body larger than 67108864 bytes", "try\t{B}\t2\t3"},
       "from B", {true, false, false}, 1, {1, 1, 0}},
      {"every mirror fails: the first failure is reported, then how many others were tried",
       {Answer::status_only(500), Answer::status_only(503), Answer::status_only(404)}, {false, false, false}, 0,
       {"try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/f: status code 500", "try\t{B}\t2\t3",
        "fail\t{B}\thttp://{B}/f: status code 503", "try\t{C}\t3\t3", "fail\t{C}\thttp://{C}/f: status code 404"},
       "Network: {A}: http://{A}/f: status code 500 (2 other mirrors tried too)", {true, true, false}, 0, {1, 1, 1}},
      {"the mirror that served drops, the rest known to fail: the one that dropped is reported",
       {Answer::status_only(500), Answer::status_only(502), Answer::status_only(503)}, {false, true, true}, 0,
       {"try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/f: status code 500", "try\t{C}\t3\t3",
        "fail\t{C}\thttp://{C}/f: status code 503"},
       "Network: {A}: http://{A}/f: status code 500 (1 other mirror tried too)", {true, true, true}, 0, {1, 0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 3; ++i) {
      servers[i].route("/f", row.answers[i]);
      servers[i].clear_requests();
    }
    lines.clear();
    auto l = list();
    l.failed = row.failed_before;
    l.current = row.current_before;
    auto result = fetch_from_mirrors(l, "f");
    EXPECT_EQ(result ? *result : result.error().display(), fill(row.result));
    auto expected_lines = fill(row.lines);
    ASSERT_EQ(lines.size(), expected_lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A trailing "*" stands for the client's own words.
      const auto& want = expected_lines[i];
      if (want.ends_with("*"))
        EXPECT_TRUE(lines[i].starts_with(want.substr(0, want.size() - 1))) << lines[i];
      else
        EXPECT_EQ(lines[i], want);
    }
    EXPECT_EQ(l.failed, row.failed_after);
    EXPECT_EQ(l.current, row.current_after);
    EXPECT_EQ(counts(), row.requests);
  }
}

TEST_F(Failover, StateCarriesOverBetweenFetchesOfOneList) {
  servers[0].route("/only-a", Answer::ok("a"));
  servers[1].route("/cat", Answer::ok("catalogue"));
  servers[1].route("/cat.sig", Answer::ok("sig"));
  auto l = list();

  auto cat = fetch_from_mirrors(l, "cat");  // A has no such file (404), B serves
  ASSERT_TRUE(cat.has_value());
  auto sig = fetch_from_mirrors(l, "cat.sig");  // asked of B first
  ASSERT_TRUE(sig.has_value());
  auto only_a = fetch_from_mirrors(l, "only-a");  // B and C lack it; A was not flagged by its 404
  ASSERT_TRUE(only_a.has_value());
  EXPECT_EQ(*only_a, "a");
  EXPECT_EQ(lines, fill(std::vector<std::string>{
                       "try\t{A}\t1\t3", "fail\t{A}\thttp://{A}/cat: status code 404", "try\t{B}\t2\t3",
                       "try\t{B}\t1\t3",
                       "try\t{B}\t1\t3", "fail\t{B}\thttp://{B}/only-a: status code 404", "try\t{C}\t2\t3",
                       "fail\t{C}\thttp://{C}/only-a: status code 404", "try\t{A}\t3\t3"}));
  EXPECT_EQ(l.current, 0u);
  EXPECT_EQ(l.downloaded_bytes->load(), std::string("catalogue").size() + 3 + 1);
  EXPECT_EQ(current_mirror(l), servers[0].base_url());
  EXPECT_EQ(current_mirror_host(l), fill("{A}"));
}

// The failure that decided is the serving mirror's: what happened there and how many others
// were tried, never the last fallback's; whether any mirror answered at all is told apart from
// none answering.
TEST_F(Failover, TheFailureNamesTheServingMirrorAndWhatHappenedThere) {
  struct Row {
    const char* name;
    std::array<Answer, 3> answers;
    std::size_t current;
    nlohmann::json facts;  // "{A}", "{B}" or "{C}" as the mirror
  };
  const std::vector<Row> rows = {
      {"the serving mirror drops mid-file, the others refuse",
       {Answer::dropped(), Answer::status_only(500), Answer::status_only(503)}, 0,
       {{"kind", "network"}, {"net", "dropped"}, {"mirror", "{A}"}, {"tried", 2}, {"answered", true}}},
      {"the serving mirror answers 500, the others fail after it",
       {Answer::status_only(502), Answer::status_only(500), Answer::status_only(404)}, 1,
       {{"kind", "http"}, {"http", 500}, {"mirror", "{B}"}, {"tried", 2}, {"answered", true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 3; ++i) servers[i].route("/f", row.answers[i]);
    auto l = list();
    l.current = row.current;
    auto result = fetch_from_mirrors(l, "f");
    ASSERT_FALSE(result.has_value());
    nlohmann::json want = row.facts;
    want["mirror"] = fill(want["mirror"].get<std::string>());
    EXPECT_EQ(result.error().facts, want) << result.error().display();
  }

  // Nothing answered at all: told apart from a mirror that answered and failed.
  test::ClosedPort closed;
  auto none = make_mirror_list(std::vector<std::string>{closed.base_url()});
  auto result = fetch_from_mirrors(none, "f");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().facts, (nlohmann::json{{"kind", "network"}, {"net", "connect"},
                                                  {"mirror", mirror_host(closed.base_url())}, {"tried", 0},
                                                  {"answered", false}}));
}

TEST_F(Failover, CancelBeforeTheFetchSendsNothing) {
  for (auto& s : servers) s.route("/f", Answer::status_only(500));
  auto l = list();
  l.failed = {false, true, false};
  l.cancel->store(true);
  auto result = fetch_from_mirrors(l, "f");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError::cancelled());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(counts(), (std::array<std::size_t, 3>{0, 0, 0}));
}

TEST_F(Failover, CancelDuringARequestEndsTheFetch) {
  servers[0].route("/f", Answer::ok("late").after(20s));
  servers[1].route("/f", Answer::ok("b"));
  auto l = list();
  auto cancel = l.cancel;
  std::thread canceller([&] {
    servers[0].wait_for_requests(1, 60s);
    cancel->store(true);
  });
  auto result = fetch_from_mirrors(l, "f");
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), UpdateError::cancelled());
  EXPECT_EQ(l.failed, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(servers[1].request_count(), 0u);
}

TEST(FetchFromMirrors, NoMirrors) {
  auto l = make_mirror_list(std::vector<std::string>{"ftp://x/", "HTTPS://y/"});
  auto result = fetch_from_mirrors(l, "launcher.json");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Network: no mirrors configured");
}

// A descriptor limit is this computer's: the fetch ends at once, said as no network failure,
// with no mirror flagged or tried after it.
TEST(FetchFromMirrors, ADescriptorLimitEndsTheFetchAsALocalFailure) {
  test::ClosedPort first;
  test::ClosedPort second;
  auto l = make_mirror_list(std::vector<std::string>{first.base_url(), second.base_url()});
  std::vector<std::string> lines;
  l.logger = [&](const std::string& line) { lines.push_back(line); };
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  auto result = fetch_from_mirrors(l, "f");
  for (int fd : held) ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, UpdateError::Kind::Other) << result.error().display();
  EXPECT_NE(result.error().text.find(std::make_error_code(std::errc::too_many_files_open).message()), std::string::npos)
      << result.error().text;
  EXPECT_EQ(lines, (std::vector<std::string>{"try\t" + mirror_host(first.base_url()) + "\t1\t2"}));
  EXPECT_EQ(l.failed, (std::vector<bool>{false, false}));
}

TEST(FetchFromMirrors, CredentialsInAMirrorAddressStayOut) {
  LoopbackServer server;
  server.route("/f", Answer::status_only(500));
  test::ClosedPort closed;
  auto l = make_mirror_list(std::vector<std::string>{
      "http://bob:pa55word@127.0.0.1:" + std::to_string(server.port()) + "/",
      "http://bob:pa55word@127.0.0.1:" + std::to_string(closed.port()) + "/"});
  std::vector<std::string> lines;
  l.logger = [&](const std::string& line) { lines.push_back(line); };
  auto result = fetch_from_mirrors(l, "f");
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "try\t127.0.0.1:" + std::to_string(server.port()) + "\t1\t2");
  lines.push_back(result.error().display());
  lines.push_back(current_mirror_host(l));
  for (const auto& text : lines) {
    EXPECT_EQ(text.find("bob"), std::string::npos) << text;
    EXPECT_EQ(text.find("pa55word"), std::string::npos) << text;
  }
}

TEST(DemoteFirstMirror, ReportsTheFirstMirrorUnlessItServed) {
  struct Row {
    const char* name;
    std::vector<std::string> urls;
    std::size_t current;
    bool first_failed;
    bool success;
    std::vector<std::string> reported;
  };
  std::vector<Row> rows = {
      {"served by the first", {"https://a/", "https://b/"}, 0, false, true, {}},
      {"served by the second", {"https://a/", "https://b/"}, 1, true, true, {"https://a/"}},
      {"failed on every mirror", {"https://a/", "https://b/"}, 0, true, false, {"https://a/"}},
      {"failed on the second after the first", {"https://a/", "https://b/"}, 1, true, false, {"https://a/"}},
      // A full disk or the descriptor limit while the first mirror serves is not the mirror's.
      {"failed here while the first served", {"https://a/", "https://b/"}, 0, false, false, {}},
      {"empty list", {}, 0, false, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto l = make_mirror_list(row.urls);
    l.current = row.current;
    if (!l.failed.empty()) l.failed.front() = row.first_failed;
    std::vector<std::string> reported;
    demote_first_mirror(l, row.success, [&](const std::string& base) { reported.push_back(base); });
    EXPECT_EQ(reported, row.reported);
  }
}

}  // namespace
}  // namespace obryn::net
