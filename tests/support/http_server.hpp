#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: fake mirrors, fake services.
//
//   LoopbackServer mirror;
//   mirror.route("/launcher.json", Answer::ok(body));
//   mirror.route("/slow", Answer::ok("x").after(2s));
//   mirror.route("/blob", Answer::ok(bytes).paced(65536, 250ms));  // about 256 KB/s
//   mirror.route("/moved", Answer::redirect(other.url("/launcher.json")));
//   ... mirror.base_url() is "http://127.0.0.1:{port}/" ...
//   mirror.requests()  // what arrived, in order
//
// Each instance listens on its own port (chosen by the system), serves every connection on a
// thread of its own with keep-alive, and stops in its destructor (waking every pause early).
// All members are safe to call from any thread while it serves.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace obryn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A piece of a body sent on its own after a pause (for slow and streamed answers).
struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

// A body written on command while its connection stays open (server-sent events and the
// like). The test pushes pieces; the server sends each as one chunk as soon as it comes.
// `finish` ends the body properly, `cut` closes the connection without ending it. One feed
// serves one answer.
class Feed {
 public:
  void push(std::string bytes);
  void finish();
  void cut();
  bool attached() const;  // a connection is sending from this feed now
  bool ended() const;     // finished, cut, or the client went away
  // Server side: the next piece, or nothing after `wait` (then `over` tells whether the feed
  // ended and `cut_off` whether it was cut).
  std::optional<std::string> next(std::chrono::milliseconds wait, bool& over, bool& cut_off);
  void set_attached(bool on);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;
  bool finished_ = false;
  bool cut_ = false;
  bool attached_ = false;
  bool gone_ = false;
};

// One scripted answer.
struct Answer {
  int status = 200;
  HeaderList headers;  // sent as given; a Content-Length here replaces the true one
  std::string body;
  std::chrono::milliseconds delay{0};  // pause before anything is sent
  std::chrono::milliseconds stall{0};  // pause after the head, before the body
  bool drop = false;                   // close the connection without answering
  bool honour_range = true;            // a 200 answer serves "Range: bytes=…" as 206 / 416
  std::optional<std::size_t> cut;      // send only this many body bytes, then close
  std::vector<Piece> pieces;           // the body in pieces, sent chunked (overrides `body`)
  bool close = false;                  // "Connection: close", then close
  std::shared_ptr<Feed> feed;          // the body written on command, sent chunked
  // A slow mirror: the body (or the range of it asked for) in pieces of `pace_bytes`, each
  // sent `pace_gap` after the one before; 0 sends it at once.
  std::size_t pace_bytes = 0;
  std::chrono::milliseconds pace_gap{0};

  static Answer ok(std::string body);
  static Answer status_only(int status, std::string body = {});
  static Answer redirect(std::string location, int status = 302);
  static Answer dropped();
  static Answer streamed(std::vector<Piece> pieces);
  static Answer fed(std::shared_ptr<Feed> feed);

  Answer& with_header(std::string name, std::string value);
  Answer& after(std::chrono::milliseconds pause);               // `delay`
  Answer& stall_after_head(std::chrono::milliseconds pause);    // `stall`
  Answer& ignore_range();                                       // 200 with the whole body
  Answer& cut_after(std::size_t bytes);                         // short body, then close
  Answer& closing();
  Answer& paced(std::size_t bytes, std::chrono::milliseconds gap);  // `pace_bytes`, `pace_gap`
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  HeaderList headers;
  std::string body;
  std::size_t connection = 0;  // 1 for the first accepted connection, and so on
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  std::optional<std::string> range() const { return header("Range"); }
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  // On a port of the caller's choosing (0: one the system picks), for a server whose address a
  // build was given before it started.
  explicit LoopbackServer(std::uint16_t port);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;                  // "http://127.0.0.1:{port}/"
  std::string url(std::string_view path) const;  // "http://127.0.0.1:{port}" + path

  // Answers by request target: the exact target (with query) first, else the path alone.
  void route(std::string path, Answer answer);
  // Successive requests get successive answers; the last one repeats.
  void route(std::string path, std::vector<Answer> answers);
  void route(std::string path, Handler handler);
  // For targets without a route; a 404 with body "not found" unless set.
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  std::size_t connection_count() const;
  void clear_requests();
  // Waits until `count` requests have arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Route;
  void accept_loop();
  void serve(int fd, std::size_t connection);
  Answer answer_for(const RecordedRequest& request);
  bool pause(std::chrono::milliseconds length) const;  // false when the server stops
  bool send_feed(int fd, Feed& feed);  // false when the connection must close
  bool stopping() const;

  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Route>> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> log_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> connection_threads_;
  std::size_t connections_ = 0;
  std::thread acceptor_;
};

// A loopback port where nothing listens (the socket is bound but never listens, so the port
// stays taken and every connection to it is refused).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}/"

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port that takes no new connections: its listen queue is full, so connection
// attempts hang until the client's connect time-out ends them.
class BlackholePort {
 public:
  BlackholePort();
  ~BlackholePort();
  BlackholePort(const BlackholePort&) = delete;
  BlackholePort& operator=(const BlackholePort&) = delete;
  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}/"

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace obryn::test
