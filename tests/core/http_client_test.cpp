#include "core/net/http_client.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <string>
#include <thread>
#include <vector>

#include "core/util/update_error.hpp"
#include "tests/support/http_server.hpp"

namespace obryn::net {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::LoopbackServer;
using test::Piece;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Pieces of `size` bytes every `every`, `count` of them.
std::vector<Piece> drip(int count, std::chrono::milliseconds every, std::size_t size = 10) {
  std::vector<Piece> pieces;
  for (int i = 0; i < count; ++i) pieces.push_back({std::string(size, 'x'), every});
  return pieces;
}

TEST(HttpClient, TimeoutsEndRequestsWithTheirKind) {
  struct Row {
    const char* name;
    ClientSettings settings;
    Answer answer;
    std::optional<HttpErrorKind> expected;  // nullopt: succeeds
  };
  // A time-out under test ends an answer that never comes (the server's pauses last until it
  // stops), so it fires whatever the machine's load; every other budget is one that a loopback
  // exchange on a busy machine stays far within.
  auto settings = [](std::chrono::milliseconds read, std::chrono::milliseconds overall) {
    return ClientSettings{.connect_timeout = 60s, .read_timeout = read, .overall_timeout = overall};
  };
  std::vector<Row> rows = {
      {"no answer within the read time-out", settings(300ms, 0ms), Answer::ok("late").after(1h),
       HttpErrorKind::ReadTimeout},
      {"body stalls after the head", settings(300ms, 0ms), Answer::ok("late").stall_after_head(1h),
       HttpErrorKind::ReadTimeout},
      // Longer in all than the read time-out, with each pause a fiftieth of it.
      {"a steady slow body is not a read time-out", settings(5s, 0ms), Answer::streamed(drip(60, 100ms)),
       std::nullopt},
      {"a steady slow body runs past the overall time-out", settings(60s, 500ms),
       Answer::streamed(drip(36000, 100ms)), HttpErrorKind::OverallTimeout},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    server.route("/f", row.answer);
    HttpClient client(row.settings);
    auto answer = client.fetch(get(server.url("/f")), 1 << 20);
    if (!row.expected) {
      EXPECT_TRUE(answer.has_value()) << answer.error().text;
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind, *row.expected) << answer.error().text;
      EXPECT_TRUE(answer.error().text.starts_with(server.url("/f") + ": ")) << answer.error().text;
    }
  }
}

TEST(HttpClient, ConnectTimeoutWhenNobodyAccepts) {
  test::BlackholePort hole;
  HttpClient client(ClientSettings{.connect_timeout = 300ms, .read_timeout = 5s});
  auto answer = client.fetch(get(hole.base_url() + "x"), 100);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::ConnectTimeout) << answer.error().text;
}

TEST(HttpClient, ConnectionFailuresAreErrorsNotAnswers) {
  test::ClosedPort closed;
  LoopbackServer server;
  server.route("/drop", Answer::dropped());
  server.route("/short", Answer::ok(std::string(1000, 'a')).cut_after(10));
  struct Row {
    std::string url;
    HttpErrorKind kind;
  };
  std::vector<Row> rows = {
      {closed.base_url() + "x", HttpErrorKind::Connect},
      {server.url("/drop"), HttpErrorKind::Transfer},
      {server.url("/short"), HttpErrorKind::Transfer},
  };
  HttpClient client(ClientSettings{.connect_timeout = 60s, .read_timeout = 60s});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto answer = client.fetch(get(row.url), 1 << 20);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, row.kind) << answer.error().text;
  }
}

// A request met by the process's descriptor limit failed on this computer, not on the network:
// said as such, and read as no network failure.
TEST(HttpClient, ADescriptorLimitIsNoNetworkFailure) {
  test::ClosedPort closed;
  HttpClient client(ClientSettings{.connect_timeout = 60s, .read_timeout = 60s});
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  auto answer = client.fetch(get(closed.base_url() + "x"), 1 << 20);
  for (int fd : held) ::close(fd);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Local) << answer.error().text;
  EXPECT_NE(answer.error().text.find(std::make_error_code(std::errc::too_many_files_open).message()),
            std::string::npos)
      << answer.error().text;
  EXPECT_FALSE(UpdateError::from(answer.error()).display().starts_with("Network")) << answer.error().text;
}

TEST(HttpClient, BodyOverTheCapFailsInsteadOfBeingCut) {
  LoopbackServer server;
  server.route("/exact", Answer::ok(std::string(100, 'a')));
  server.route("/over", Answer::ok(std::string(101, 'a')));
  // Without Content-Length the cap is found while reading.
  server.route("/over-chunked", Answer::streamed({{std::string(60, 'a'), 0ms}, {std::string(41, 'a'), 0ms}}));
  HttpClient client;

  auto exact = client.fetch(get(server.url("/exact")), 100);
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 100u);

  for (const char* path : {"/over", "/over-chunked"}) {
    SCOPED_TRACE(path);
    auto over = client.fetch(get(server.url(path)), 100);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, HttpErrorKind::BodyTooLarge);
    EXPECT_EQ(over.error().text, server.url(path) + ": body larger than 100 bytes");
  }
}

TEST(HttpClient, PrefixReadStopsAfterNBytesWithoutError) {
  LoopbackServer server;
  server.route("/big", Answer::ok(std::string(5000, 'b')));
  server.route("/small", Answer::ok("tiny"));
  HttpClient client;
  auto big = client.fetch_prefix(get(server.url("/big")), 1000);
  ASSERT_TRUE(big.has_value()) << big.error().text;
  EXPECT_EQ(big->body, std::string(1000, 'b'));
  EXPECT_TRUE(big->truncated);
  auto small = client.fetch_prefix(get(server.url("/small")), 1000);
  ASSERT_TRUE(small.has_value()) << small.error().text;
  EXPECT_EQ(small->body, "tiny");
  EXPECT_FALSE(small->truncated);
}

TEST(HttpClient, RedirectsAreFollowedAcrossServersUpToTheLimit) {
  // Six servers in a row, each sending on to the next; the last one answers.
  std::vector<std::unique_ptr<LoopbackServer>> hops;
  for (int i = 0; i < 7; ++i) hops.push_back(std::make_unique<LoopbackServer>());
  for (int i = 0; i < 6; ++i) hops[i]->route("/r", Answer::redirect(hops[i + 1]->url("/r")));
  hops[6]->route("/r", Answer::ok("arrived"));

  HttpClient client;
  auto five = client.fetch(get(hops[1]->url("/r")), 100);  // 5 redirects
  ASSERT_TRUE(five.has_value()) << five.error().text;
  EXPECT_EQ(five->body, "arrived");
  EXPECT_EQ(five->url, hops[6]->url("/r"));

  auto six = client.fetch(get(hops[0]->url("/r")), 100);  // 6 redirects
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error().kind, HttpErrorKind::TooManyRedirects) << six.error().text;
}

TEST(HttpClient, RedirectLoopEnds) {
  LoopbackServer a, b;
  a.route("/loop", Answer::redirect(b.url("/loop")));
  b.route("/loop", Answer::redirect(a.url("/loop")));
  HttpClient client;
  auto answer = client.fetch(get(a.url("/loop")), 100);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::TooManyRedirects);
  EXPECT_EQ(a.request_count() + b.request_count(), 6u);  // the first request and 5 redirects
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  LoopbackServer server;
  server.route("/to-file", Answer::redirect("file:///etc/passwd"));
  server.route("/to-ftp", Answer::redirect("ftp://127.0.0.1/x"));
  server.route("/to-gopher", Answer::redirect("gopher://127.0.0.1/x"));
  std::vector<std::string> urls = {server.url("/to-file"), server.url("/to-ftp"), server.url("/to-gopher"),
                                   "file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1/x"};
  HttpClient client;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    std::string received;
    auto answer = client.stream(get(url), {}, [&](std::string_view piece) {
      received.append(piece);
      return true;
    });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::ProtocolRefused) << answer.error().text;
    EXPECT_EQ(received, "");
  }
}

TEST(HttpClient, RangesAreSentAndTheStatusIsVisible) {
  std::string content = "0123456789abcdefghij";
  LoopbackServer server;
  server.route("/ranged", Answer::ok(content));
  server.route("/whole", Answer::ok(content).ignore_range());
  struct Row {
    const char* path;
    ByteRange range;
    const char* header;
    long status;
    std::string body;
  };
  std::vector<Row> rows = {
      {"/ranged", {10, 14}, "bytes=10-14", 206, "abcde"},
      {"/ranged", {15, std::nullopt}, "bytes=15-", 206, "fghij"},
      {"/whole", {10, 14}, "bytes=10-14", 200, content},
  };
  HttpClient client;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    server.clear_requests();
    Request request = get(server.url(row.path));
    request.range = row.range;
    long seen_status = 0;
    std::string body;
    auto head = client.stream(
        request, [&](const ResponseHead& h) { return seen_status = h.status, true; },
        [&](std::string_view piece) { return body.append(piece), true; });
    ASSERT_TRUE(head.has_value()) << head.error().text;
    EXPECT_EQ(seen_status, row.status);
    EXPECT_EQ(head->status, row.status);
    EXPECT_EQ(body, row.body);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].range(), row.header);
  }
  // A head callback that refuses the answer stops it before any of the body arrives.
  std::string body;
  Request request = get(server.url("/whole"));
  request.range = ByteRange{10, 14};
  auto refused = client.stream(
      request, [](const ResponseHead& h) { return h.status == 206; },
      [&](std::string_view piece) { return body.append(piece), true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Aborted);
  EXPECT_EQ(body, "");
}

TEST(HttpClient, ErrorStatusFailsUnlessTheCallerWantsTheAnswer) {
  LoopbackServer server;
  server.route("/missing", Answer::status_only(404, "nothing here"));
  server.route("/broken", Answer::status_only(500, "oops"));
  HttpClient client;
  for (auto [path, status] : {std::pair{"/missing", 404L}, std::pair{"/broken", 500L}}) {
    SCOPED_TRACE(path);
    auto answer = client.fetch(get(server.url(path)), 100);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::Status);
    EXPECT_EQ(answer.error().status, status);
    EXPECT_EQ(answer.error().text, server.url(path) + ": status code " + std::to_string(status));
  }
  Request request = get(server.url("/missing"));
  request.fail_on_error_status = false;
  auto answer = client.fetch(request, 100);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "nothing here");
}

TEST(HttpClient, ConnectionIsKeptBetweenRequests) {
  LoopbackServer server;
  server.route("/a", Answer::ok("a"));
  server.route("/b", Answer::ok("b"));
  HttpClient client;
  ASSERT_TRUE(client.fetch(get(server.url("/a")), 10).has_value());
  ASSERT_TRUE(client.fetch(get(server.url("/b")), 10).has_value());
  ASSERT_TRUE(client.fetch(get(server.url("/a")), 10).has_value());
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[1].connection, log[2].connection);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, CredentialsInTheUrlNeverReachTheTexts) {
  test::ClosedPort closed;
  LoopbackServer server;
  server.route("/denied", Answer::status_only(500));
  server.route("/moved", Answer::redirect("ftp://eve:hunter2@127.0.0.1/x"));
  std::vector<std::string> urls = {
      "http://alice:s3cretpw@127.0.0.1:" + std::to_string(closed.port()) + "/x",
      "http://alice:s3cretpw@127.0.0.1:" + std::to_string(server.port()) + "/denied",
      "http://alice:s3cretpw@127.0.0.1:" + std::to_string(server.port()) + "/moved",
  };
  HttpClient client;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto answer = client.fetch(get(url), 100);
    ASSERT_FALSE(answer.has_value());
    for (const char* secret : {"alice", "s3cretpw", "eve", "hunter2"})
      EXPECT_EQ(answer.error().text.find(secret), std::string::npos) << answer.error().text;
  }
  // The credentials still do their job: they go out as basic authorisation.
  auto sent = server.requests_to("/denied");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].header("Authorization").has_value());
}

TEST(HttpClient, RedactUserinfo) {
  struct Row {
    std::string in, url, text;
  };
  std::vector<Row> rows = {
      {"https://u:p@host:8080/a@b", "https://host:8080/a@b", "https://host:8080/a@b"},
      {"https://host/path?q=a@b", "https://host/path?q=a@b", "https://host/path?q=a@b"},
      {"http://user@host", "http://host", "http://host"},
      {"no url here: x@y", "no url here: x@y", "no url here: x@y"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(redact_userinfo(row.in), row.url);
    EXPECT_EQ(redact_userinfo_in_text(row.in), row.text);
  }
  EXPECT_EQ(redact_userinfo_in_text("failed http://a:b@h/x then https://c:d@k/y"),
            "failed http://h/x then https://k/y");
}

TEST(HttpClient, CancelEndsTheRequest) {
  LoopbackServer server;
  server.route("/slow", Answer::ok("late").after(10s));
  HttpClient client(ClientSettings{.read_timeout = 30s});

  std::atomic<bool> cancel{true};
  Request request = get(server.url("/slow"));
  request.cancel = &cancel;
  auto before = client.fetch(request, 100);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 0u);

  cancel = false;
  std::thread canceller([&] {
    server.wait_for_requests(1, 60s);
    cancel = true;
  });
  auto during = client.fetch(request, 100);
  canceller.join();
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().kind, HttpErrorKind::Cancelled);
}

TEST(HttpClient, LinesArriveWhateverThePieces) {
  LoopbackServer server;
  server.route("/events", Answer::streamed({{"first\r\nsec", 0ms}, {"ond\n\nthi", 50ms}, {"rd", 50ms}}));
  server.route("/long", Answer::streamed({{std::string(300, 'x'), 0ms}, {"\n", 0ms}}));
  HttpClient client;
  std::vector<std::string> lines;
  auto head = client.read_lines(get(server.url("/events")), {}, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "third"}));

  // The receiver may stop early.
  lines.clear();
  head = client.read_lines(get(server.url("/events")), {}, [&](std::string_view line) {
    lines.emplace_back(line);
    return false;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"first"}));

  auto too_long = client.read_lines(get(server.url("/long")), {}, [](std::string_view) { return true; }, 100);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind, HttpErrorKind::BodyTooLarge);
}

TEST(HttpClient, RequestHeadersBodyAndUserAgent) {
  LoopbackServer server;
  server.route("/post", Answer::ok("done"));
  HttpClient plain;
  HttpClient named(ClientSettings{.user_agent = "Probe/1"});

  Request request = get(server.url("/post"));
  request.method = "POST";
  request.body = std::string("{\"a\":1}");
  request.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
  ASSERT_TRUE(plain.fetch(request, 100).has_value());
  ASSERT_TRUE(named.fetch(get(server.url("/post")), 100).has_value());
  Request own_agent = get(server.url("/post"));
  own_agent.headers = {{"User-Agent", "Caller/2"}};
  ASSERT_TRUE(named.fetch(own_agent, 100).has_value());

  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "{\"a\":1}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("X-Token"), "abc");
  EXPECT_EQ(log[0].header("User-Agent"), "ObrynLauncher/1.4.7 (linux)");
  EXPECT_EQ(log[1].header("User-Agent"), "Probe/1");
  EXPECT_EQ(log[2].header("User-Agent"), "Caller/2");
}

TEST(HttpClient, HeaderInjectionIsRefusedBeforeSending) {
  LoopbackServer server;
  HttpClient client;
  std::vector<std::pair<std::string, std::string>> bad = {
      {"X-A", "v\r\nX-Injected: 1"}, {"X-B\r\nX-Injected", "1"}, {"X C", "1"}, {"", "1"}};
  for (const auto& header : bad) {
    Request request = get(server.url("/x"));
    request.headers = {header};
    auto answer = client.fetch(request, 100);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::InvalidRequest);
  }
  auto spaced = client.fetch(get(server.url("/a b")), 100);
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_EQ(server.request_count(), 0u);
}

std::vector<int> fds_without_cloexec() {
  std::vector<int> out;
  DIR* dir = opendir("/proc/self/fd");
  while (auto* e = readdir(dir)) {
    int fd = -1;
    std::string_view name = e->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd <= 2) continue;
    if (fd == dirfd(dir)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) out.push_back(fd);
  }
  closedir(dir);
  return out;
}

TEST(HttpClient, EveryDescriptorIsCloseOnExec) {
  // Whatever the test runner inherited is not ours to judge.
  const auto inherited = fds_without_cloexec();
  LoopbackServer server;
  server.route("/slow", Answer::ok("x").stall_after_head(400ms));
  HttpClient client;
  std::vector<int> during;
  std::thread look([&] {
    server.wait_for_requests(1, 60s);
    during = fds_without_cloexec();
  });
  ASSERT_TRUE(client.fetch(get(server.url("/slow")), 10).has_value());
  look.join();
  EXPECT_EQ(during, inherited);
  EXPECT_EQ(fds_without_cloexec(), inherited);
}

TEST(SharedWebAgent, ServesManyThreadsAtOnce) {
  auto shared = make_shared_web_agent();
  SharedWebAgent& agent = *shared;
  EXPECT_EQ(agent.settings().connect_timeout, 10s);
  EXPECT_EQ(agent.settings().read_timeout, 20s);
  EXPECT_EQ(agent.settings().overall_timeout, 0ms);

  LoopbackServer server;
  server.route("/n", [](const test::RecordedRequest& r) { return Answer::ok(r.target).after(50ms); });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 3; ++j) {
        auto target = "/n?i=" + std::to_string(i) + "&j=" + std::to_string(j);
        auto answer = agent.fetch(get(server.url(target)), 100);
        if (answer && answer->body == target) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 24);
}

}  // namespace
}  // namespace obryn::net
