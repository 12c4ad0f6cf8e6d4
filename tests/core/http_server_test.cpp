// The loopback server is what every network test stands on; these pin the behaviours that
// the client tests do not reach.
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/net/http_client.hpp"
#include "tests/support/folder_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

using namespace std::chrono_literals;
using net::ByteRange;
using net::HttpClient;
using net::Request;

TEST(LoopbackServer, RangeAnswers) {
  LoopbackServer server;
  server.route("/r", Answer::ok("0123456789"));
  // A slow mirror sends the same bytes, a few at a time.
  server.route("/paced", Answer::ok("0123456789").paced(2, 1ms));
  struct Row {
    const char* range;
    long status;
    std::string body;
    std::string content_range;
  };
  std::vector<Row> rows = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-12", 416, "", "bytes */10"},
      {"bytes=1-2,4-5", 200, "0123456789", ""},
  };
  HttpClient client;
  // The path is a string copy of each literal, so it can be joined into the trace text and passed
  // to url().
  for (const std::string path : {"/r", "/paced"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.range) + " " + path);
      Request request;
      request.url = server.url(path);
      request.headers = {{"Range", row.range}};
      // The 416 row must still come back as an answer, since the assertion below requires a value
      // for every row.
      request.fail_on_error_status = false;
      auto answer = client.fetch(request, 100);
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(answer->status, row.status);
      EXPECT_EQ(answer->body, row.body);
      // A missing header compares as empty, which is what the multi-range row expects.
      EXPECT_EQ(answer->header("Content-Range").value_or(""), row.content_range);
    }
  }
}

// A vector route gives its answers in turn and keeps repeating the last one once the list runs
// out, so "/seq" answers 500, then 200, then 200 again. A handler route builds its answer from the
// recorded request, and a path with no route gets 404 with the body "not found".
TEST(LoopbackServer, SequencesHandlersAndFallback) {
  LoopbackServer server;
  server.route("/seq", std::vector<Answer>{Answer::status_only(500), Answer::ok("second")});
  server.route("/echo", [](const RecordedRequest& r) { return Answer::ok(r.method + " " + r.target + " " + r.body); });
  HttpClient client;
  auto fetch = [&](std::string target, std::string method = "GET", std::optional<std::string> body = {}) {
    Request request;
    request.url = server.url(target);
    request.method = std::move(method);
    request.body = std::move(body);
    request.fail_on_error_status = false;
    auto answer = client.fetch(request, 1000);
    // A transport failure returns the error text instead, so a failed comparison shows why.
    return answer ? std::to_string(answer->status) + " " + answer->body : answer.error().text;
  };
  EXPECT_EQ(fetch("/seq"), "500 ");
  EXPECT_EQ(fetch("/seq"), "200 second");
  EXPECT_EQ(fetch("/seq"), "200 second");
  EXPECT_EQ(fetch("/echo?x=1", "PUT", "payload"), "200 PUT /echo?x=1 payload");
  EXPECT_EQ(fetch("/nowhere"), "404 not found");
  // The log is looked up by path: the request went to "/echo?x=1", yet it is found under "/echo"
  // and its path holds no query.
  auto log = server.requests_to("/echo");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/echo");
  EXPECT_EQ(log[0].body, "payload");
}

// Destroying the server must return while one answer waits an hour before sending anything and the
// other has sent its head and then stalls.
TEST(LoopbackServer, StopsWhileAnswersHang) {
  auto server = std::make_unique<LoopbackServer>();
  server->route("/hang", Answer::ok("x").after(1h));
  server->route("/stall", Answer::ok("x").stall_after_head(1h));
  std::vector<std::thread> clients;
  for (const char* path : {"/hang", "/stall"}) {
    // The URL is computed before the thread starts and captured by value, so the thread reads
    // nothing from the server object.
    clients.emplace_back([url = server->url(path)] {
      HttpClient client;
      Request request;
      request.url = url;
      (void)client.fetch(request, 10);
    });
  }
  // Waiting for both requests to arrive makes the server stop while both answers are pending, not
  // before the clients connect.
  ASSERT_TRUE(server->wait_for_requests(2, 60s));
  server.reset();  // must not wait for the hour
  // The threads are joined only after the server is gone, so a fetch that did not end would hold
  // the test.
  for (auto& t : clients) t.join();
}

namespace fs = std::filesystem;

// The try-out's file server (folder_server.hpp) hands out the files below its folder and
// nothing beside it: the try-out keeps its private key next to the mirror folder it serves.

// The status line of the answer to `target` as sent, unnormalised (a client library would
// remove the dot segments before sending).
std::string status_line(std::uint16_t port, const std::string& target) {
  // The result is "no connection" when the socket cannot be made or will not connect. Otherwise
  // the whole answer is read and only the text before its first CRLF is returned, or the whole
  // answer when it has no CRLF.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The check on fd comes first, so connect is never called with a failed descriptor.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return "no connection";
  }
  // Connection: close makes the server end the stream after one answer, which is what ends the
  // receive loop below.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reading stops at end of stream (0) or on an error (negative).
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// A target is served only when it names a regular file below the folder, written as plain
// segments. "/./launcher.json" and "//launcher.json" are refused even though they would reach a
// real file, and so are the escaped "%2e%2e" and a link inside the folder that points out of it.
// Folders, including the root, get 404, while a query string does not change the lookup.
TEST(FolderServer, ServesFilesBelowItsFolderOnly) {
  TempDir dir;
  write_file(dir / "key", "secret");
  write_file(dir / "mirror/launcher.json", "{}");
  write_file(dir / "mirror/blobs/ab", "0123456789");
  fs::create_symlink(dir / "key", dir / "mirror/linked");
  LoopbackServer server;
  serve_folder(server, dir / "mirror");

  struct Row {
    const char* target;
    const char* status;
  };
  const Row rows[] = {
      {"/launcher.json", "HTTP/1.1 200 OK"},
      {"/blobs/ab", "HTTP/1.1 200 OK"},
      {"/launcher.json?per_page=4", "HTTP/1.1 200 OK"},
      {"/../key", "HTTP/1.1 404 Not Found"},
      {"/blobs/../../key", "HTTP/1.1 404 Not Found"},
      {"/%2e%2e/key", "HTTP/1.1 404 Not Found"},
      {"/./launcher.json", "HTTP/1.1 404 Not Found"},
      {"//launcher.json", "HTTP/1.1 404 Not Found"},
      {"/linked", "HTTP/1.1 404 Not Found"},
      {"/blobs", "HTTP/1.1 404 Not Found"},
      {"/", "HTTP/1.1 404 Not Found"},
      {"/missing", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& row : rows) EXPECT_EQ(status_line(server.port(), row.target), row.status) << row.target;

  // A mirror's client fetches byte ranges.
  net::HttpClient client;
  net::Request request;
  request.url = server.url("/blobs/ab");
  // Unlike the rows above, this goes through the client with its default error handling, so the
  // 206 must come back as a success.
  request.headers = {{"Range", "bytes=2-4"}};
  auto answer = client.fetch(request, 100);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body, "234");
}

}  // namespace
}  // namespace obryn::test
