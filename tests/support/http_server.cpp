#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace obryn::test {
namespace {

// ASCII-only case-insensitive comparison, used for header names and for values such as "chunked"
// and "close".
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Strips spaces and tabs from both ends, and a carriage return from the end only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequal(key, name)) return value;
  return std::nullopt;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Any other status still goes out, with the generic reason "Status".
    default: return "Status";
  }
}

// The size line of a chunk in lower-case hex: 255 bytes give "ff" followed by CRLF.
std::string hex_line(std::size_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx\r\n", size);
  return text;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Loops over partial sends; a zero-byte send or any error other than EINTR ends with false.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

template <class T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The whole text must be the number: "12x", "+5", " 5", an empty text and an overflow all fail.
  return ec == std::errc() && ptr == text.data() + text.size();
}

// A single "bytes=" range resolved against a body length: the inclusive first and last byte,
// or nullopt for "not satisfiable". Anything that is not one plain byte range is ignored.
struct RangeSpec {
  // True once a well-formed single range was seen; with `bounds` empty it means a 416.
  bool present = false;
  std::optional<std::pair<std::size_t, std::size_t>> bounds;
};

RangeSpec resolve_range(const std::optional<std::string>& header, std::size_t length) {
  RangeSpec spec;
  if (!header) return spec;
  std::string_view value = trim(*header);
  if (!value.starts_with("bytes=")) return spec;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return spec;
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return spec;
  auto first_text = trim(value.substr(0, dash));
  auto last_text = trim(value.substr(dash + 1));
  std::size_t first = 0, last = 0;
  // Suffix form: "bytes=-500" on 1000 bytes gives 500 to 999; a suffix longer than the body takes
  // all of it, and a zero suffix or an empty body is unsatisfiable.
  if (first_text.empty()) {
    std::size_t suffix = 0;
    if (!parse_number(last_text, suffix)) return spec;
    spec.present = true;
    if (suffix == 0 || length == 0) return spec;
    first = length - std::min(suffix, length);
    spec.bounds = std::pair{first, length - 1};
    return spec;
  }
  if (!parse_number(first_text, first)) return spec;
  // "bytes=100-" on 1000 bytes gives 100 to 999 and "bytes=100-5000" is clamped to 999; a last
  // before the first, as in "bytes=5-2", drops the header and the whole body is sent.
  if (last_text.empty()) {
    last = length == 0 ? 0 : length - 1;
  } else {
    if (!parse_number(last_text, last) || last < first) return spec;
    if (length > 0) last = std::min(last, length - 1);
  }
  spec.present = true;
  // A start at or past the end, such as "bytes=1000-" on 1000 bytes or any start on an empty body,
  // is unsatisfiable.
  if (first >= length) return spec;
  spec.bounds = std::pair{first, last};
  return spec;
}

// Buffered reads from one connection that give up when the server stops.
class Reader {
 public:
  Reader(int fd, int wake) : fd_(fd), wake_(wake) {}

  // Reads until `buffer_` holds `marker`; its position, or npos at the end of the stream.
  std::size_t fill_until(std::string_view marker, std::size_t limit) {
    // The search resumes a marker's length before the old end, so a marker split across two reads
    // is still found without rescanning the whole buffer.
    std::size_t searched = 0;
    while (true) {
      auto at = buffer_.find(marker, searched > marker.size() ? searched - marker.size() : 0);
      if (at != std::string::npos) return at;
      searched = buffer_.size();
      // Gives up once the buffer passes `limit` without the marker, or when more() fails.
      if (buffer_.size() > limit || !more()) return std::string::npos;
    }
  }

  // Reads until at least `size` bytes are buffered; false if the connection ends or the server
  // stops first.
  bool fill(std::size_t size) {
    while (buffer_.size() < size)
      if (!more()) return false;
    return true;
  }

  std::string take(std::size_t size) {
    std::string out = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return out;
  }

 private:
  bool more() {
    // Waits on the socket and the wake pipe together with no timeout; once the pipe is readable,
    // more() fails even if the client has sent data, so every reader stops on shutdown.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
      break;
    }
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means the client closed its side; that and any error end the connection.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  int wake_;
  std::string buffer_;
};

// A 1 MiB cap on the text buffered while looking for the end of a head, a chunk size line or a
// trailer.
constexpr std::size_t kMaxHead = 1 << 20;

std::optional<RecordedRequest> read_request(Reader& reader, std::size_t connection) {
  // The head is taken with its blank line, so it always ends in CRLF CRLF and the header loop
  // meets the empty line.
  auto end = reader.fill_until("\r\n\r\n", kMaxHead);
  if (end == std::string::npos) return std::nullopt;
  std::string head = reader.take(end + 4);
  RecordedRequest request;
  request.connection = connection;
  std::string_view rest = head;
  auto line_end = rest.find("\r\n");
  std::string_view line = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 2);
  // The method is before the first space and the version after the last, so "GET /a?b=1 HTTP/1.1"
  // gives target "/a?b=1" and path "/a"; a line with fewer than two spaces fails.
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Chunked transfer wins over Content-Length when both are given; with neither, the body is
  // empty.
  if (auto te = request.header("Transfer-Encoding"); te && iequal(trim(*te), "chunked")) {
    while (true) {
      auto size_end = reader.fill_until("\r\n", kMaxHead);
      if (size_end == std::string::npos) return std::nullopt;
      std::string size_line = reader.take(size_end + 2);
      std::string_view size_text = trim(std::string_view(size_line).substr(0, size_end));
      // Chunk extensions after ';' are dropped, and the size is read as hexadecimal.
      size_text = size_text.substr(0, size_text.find(';'));
      std::size_t size = 0;
      if (!parse_number(size_text, size, 16)) return std::nullopt;
      if (size == 0) {
        // Trailers, if any, end with an empty line.
        auto trailer_end = reader.fill_until("\r\n", kMaxHead);
        // fill_until answers 0 when the buffer starts with CRLF, the empty line that ends the
        // trailers.
        while (trailer_end != 0) {
          if (trailer_end == std::string::npos) return std::nullopt;
          reader.take(trailer_end + 2);
          trailer_end = reader.fill_until("\r\n", kMaxHead);
        }
        reader.take(2);
        break;
      }
      if (!reader.fill(size + 2)) return std::nullopt;
      request.body += reader.take(size);
      // The CRLF after each chunk's data is dropped unchecked.
      reader.take(2);
    }
  } else if (auto length_text = request.header("Content-Length")) {
    std::size_t length = 0;
    if (!parse_number(trim(*length_text), length)) return std::nullopt;
    if (!reader.fill(length)) return std::nullopt;
    request.body = reader.take(length);
  }
  return request;
}

}  // namespace

// --- Answer ----------------------------------------------------------------------------------

Answer Answer::ok(std::string body) {
  Answer a;
  a.body = std::move(body);
  return a;
}

Answer Answer::status_only(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// A redirect carries only its Location header and an empty body; serve adds the Content-Length.
Answer Answer::redirect(std::string location, int status) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

Answer Answer::dropped() {
  Answer a;
  // serve closes the connection on a dropped answer without sending anything, after any delay.
  a.drop = true;
  return a;
}

Answer Answer::streamed(std::vector<Piece> pieces) {
  Answer a;
  // Non-empty pieces make serve send a chunked body, one chunk per non-empty piece.
  a.pieces = std::move(pieces);
  return a;
}

Answer& Answer::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Answer Answer::fed(std::shared_ptr<Feed> feed) {
  Answer a;
  // A fed answer is sent chunked, one chunk per pushed string, as the test pushes them.
  a.feed = std::move(feed);
  return a;
}

void Feed::push(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(bytes));
  }
  // Notified outside the lock so that the woken sender can take the mutex at once.
  changed_.notify_all();
}

void Feed::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void Feed::cut() {
  {
    std::lock_guard lock(mutex_);
    cut_ = true;
  }
  changed_.notify_all();
}

bool Feed::attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

bool Feed::ended() const {
  std::lock_guard lock(mutex_);
  // A feed whose connection stopped sending it also counts as ended.
  return finished_ || cut_ || gone_;
}

void Feed::set_attached(bool on) {
  std::lock_guard lock(mutex_);
  attached_ = on;
  // gone_ stays set, so a feed detached once reads as ended for good.
  if (!on) gone_ = true;
}

std::optional<std::string> Feed::next(std::chrono::milliseconds wait, bool& over, bool& cut_off) {
  std::unique_lock lock(mutex_);
  // Waits at most `wait` for a piece, the finish or the cut; a cut wins over pieces still pending,
  // and pending pieces go out before the finish is reported.
  changed_.wait_for(lock, wait, [&] { return !pending_.empty() || finished_ || cut_; });
  cut_off = cut_;
  if (cut_) {
    over = true;
    return std::nullopt;
  }
  if (!pending_.empty()) {
    std::string piece = std::move(pending_.front());
    pending_.erase(pending_.begin());
    over = false;
    return piece;
  }
  // After a timeout with nothing pending `over` is false and the caller polls again; it is true
  // only once finished and drained.
  over = finished_;
  return std::nullopt;
}

Answer& Answer::after(std::chrono::milliseconds pause) {
  delay = pause;
  return *this;
}
// The pause comes between the head and the body, so a client sees the status and then waits.
Answer& Answer::stall_after_head(std::chrono::milliseconds pause) {
  stall = pause;
  return *this;
}
// A pace_bytes of 0 sends the body in a single send.
Answer& Answer::paced(std::size_t bytes, std::chrono::milliseconds gap) {
  pace_bytes = bytes;
  pace_gap = gap;
  return *this;
}

Answer& Answer::ignore_range() {
  honour_range = false;
  return *this;
}
// serve sends only the first `bytes` of the body and then closes, while Content-Length still gives
// the full length, so the client sees a body cut short.
Answer& Answer::cut_after(std::size_t bytes) {
  cut = bytes;
  return *this;
}
Answer& Answer::closing() {
  close = true;
  return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

// --- LoopbackServer --------------------------------------------------------------------------

struct LoopbackServer::Route {
  // Matched against the request's full target first, then against its path without the query.
  std::string path;
  std::vector<Answer> answers;
  // Position of the next answer to give; it keeps growing, and answer_for clamps it to the last
  // answer.
  std::size_t next = 0;
  Handler handler;
};

// Port 0 lets the kernel pick a free port, which the constructor reads back.
LoopbackServer::LoopbackServer() : LoopbackServer(0) {}

LoopbackServer::LoopbackServer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  // The port actually bound, which differs from `port` when that was 0.
  port_ = ntohs(address.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: pipe failed");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  fallback_ = [](const RecordedRequest&) { return Answer::status_only(404, "not found"); };
  // Started last, once every descriptor the accept loop uses is in place.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down the client sockets wakes threads blocked sending, while readers wake through
    // the pipe below; `stopping_` is set under the same lock that accept_loop checks before
    // starting a thread.
    for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes any pause() waiting out a delay, stall or pace gap.
  changed_.notify_all();
  // The pipe stays readable from now on, so every poll on it wakes.
  char byte = 1;
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  // The acceptor is joined first, so no new connection thread can be added after the list is
  // swapped out.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connection_threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string LoopbackServer::url(std::string_view path) const {
  // Unlike base_url, no slash is added: `path` follows the port directly.
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::route(std::string path, Answer answer) {
  route(std::move(path), std::vector<Answer>{std::move(answer)});
}

void LoopbackServer::route(std::string path, std::vector<Answer> answers) {
  auto r = std::make_shared<Route>();
  r->path = std::move(path);
  // Answers go out in order and the last repeats: [A, B] serves A, B, B, B and so on.
  r->answers = std::move(answers);
  // An empty list serves 404 "not found" rather than nothing.
  if (r->answers.empty()) r->answers.push_back(Answer::status_only(404, "not found"));
  std::lock_guard lock(mutex_);
  // A new route replaces any older one for the same path, which also restarts its answer sequence.
  std::erase_if(routes_, [&](const auto& old) { return old->path == r->path; });
  routes_.push_back(std::move(r));
}

void LoopbackServer::route(std::string path, Handler handler) {
  auto r = std::make_shared<Route>();
  r->path = std::move(path);
  r->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const auto& old) { return old->path == r->path; });
  routes_.push_back(std::move(r));
}

void LoopbackServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  // A request matches by its path without the query or by its full target.
  for (const auto& r : log_)
    if (r.path == path || r.target == path) out.push_back(r);
  return out;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void LoopbackServer::clear_requests() {
  std::lock_guard lock(mutex_);
  // Only the log is cleared; route positions and the connection count stay.
  log_.clear();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts requests logged since the last clear_requests; serve wakes it after each one is logged.
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

bool LoopbackServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool LoopbackServer::pause(std::chrono::milliseconds length) const {
  std::unique_lock lock(mutex_);
  // A zero or negative length returns at once; otherwise it waits the full length unless the
  // server starts stopping, answering false in that case.
  if (length.count() <= 0) return !stopping_;
  changed_.wait_for(lock, length, [&] { return stopping_; });
  return !stopping_;
}

void LoopbackServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    // Heads and bodies go out in separate writes; do not let them wait for each other's ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // Checked under the lock the destructor sets it with, so no connection thread starts after the
    // destructor has taken the thread list.
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::size_t id = ++connections_;
    connection_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

Answer LoopbackServer::answer_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Route> found;
    // Target matches are looked for first, so a route for "/a?b=1" beats one for "/a" on that
    // exact request.
    for (const auto& r : routes_)
      if (r->path == request.target) found = r;
    if (!found)
      for (const auto& r : routes_)
        if (r->path == request.path) found = r;
    if (!found) {
      handler = fallback_;
    } else if (found->handler) {
      handler = found->handler;
    } else {
      // The answer is copied out under the lock, and `next` advances so the next request gets the
      // following one.
      std::size_t index = std::min(found->next, found->answers.size() - 1);
      ++found->next;
      return found->answers[index];
    }
  }
  // Handlers run outside the lock, so one that blocks, such as a Gate, stalls only its own
  // connection, not logging or other routes.
  return handler(request);
}

bool LoopbackServer::send_feed(int fd, Feed& feed) {
  feed.set_attached(true);
  bool sent = true;
  while (!stopping()) {
    bool over = false, cut_off = false;
    // Short waits let the loop notice stopping() and a vanished client while the feed is idle.
    auto piece = feed.next(std::chrono::milliseconds(50), over, cut_off);
    if (cut_off) {
      sent = false;  // closes the connection without the last chunk
      break;
    }
    // Empty pieces are skipped, since a zero-size chunk would end the chunked body.
    if (piece && !piece->empty()) {
      if (!send_all(fd, hex_line(piece->size())) || !send_all(fd, *piece) || !send_all(fd, "\r\n")) {
        sent = false;
        break;
      }
    }
    if (!piece && over) {
      // The last chunk and an empty trailer section end the body cleanly.
      sent = send_all(fd, "0\r\n\r\n");
      break;
    }
    if (!piece && !over) {
      // Nothing to send: notice a client that went away meanwhile.
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      // A zero-timeout poll only looks; POLLRDHUP reports the client shutting its side even before
      // any data is read.
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        sent = false;
        break;
      }
    }
  }
  // An answer interrupted by shutdown is never reported as sent, so serve closes the connection.
  if (stopping()) sent = false;
  // Detaching marks the feed gone, so ended() reports true from now on.
  feed.set_attached(false);
  return sent;
}

void LoopbackServer::serve(int fd, std::size_t connection) {
  Reader reader(fd, wake_read_);
  while (true) {
    // Requests on one connection are served one after another until one fails to parse, the client
    // closes, or an answer ends the connection.
    auto request = read_request(reader, connection);
    if (!request) break;
    {
      std::lock_guard lock(mutex_);
      // Logged before the answer is chosen, so a test waiting in wait_for_requests sees the
      // request even while its handler holds it.
      log_.push_back(*request);
    }
    changed_.notify_all();
    Answer answer = answer_for(*request);
    // `drop` is honoured after the delay: the connection closes with nothing sent.
    if (!pause(answer.delay) || answer.drop) break;

    bool client_closes = false;
    if (auto c = request->header("Connection"); c && iequal(trim(*c), "close")) client_closes = true;
    bool close_after = answer.close || client_closes || answer.cut.has_value();
    bool head_only = request->method == "HEAD";

    int status = answer.status;
    std::string body = std::move(answer.body);
    HeaderList extra = std::move(answer.headers);
    // Ranges apply only to a plain 200 body: not to other statuses, pieces, feeds or answers told
    // to ignore them.
    if (status == 200 && answer.honour_range && answer.pieces.empty() && !answer.feed) {
      auto spec = resolve_range(request->range(), body.size());
      if (spec.present && spec.bounds) {
        auto [first, last] = *spec.bounds;
        // "bytes=0-99" on a 1000-byte body gives a 206 with "Content-Range: bytes 0-99/1000" and
        // those 100 bytes.
        extra.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(body.size()));
        body = body.substr(first, last - first + 1);
        status = 206;
      } else if (spec.present) {
        extra.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
        body.clear();
        status = 416;
      }
    }

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
    // Chunked when pieces or a feed are given; otherwise Content-Length is added unless the status
    // is 204 or 304 or the answer set its own, which then goes out as given.
    bool chunked = !answer.pieces.empty() || answer.feed != nullptr;
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (status != 204 && status != 304 && !find_header(extra, "Content-Length")) {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) break;
    if (!pause(answer.stall)) break;
    bool sent = true;
    // HEAD gets the same head, Content-Length included, but no body.
    if (head_only) {
      // no body
    } else if (answer.feed) {
      sent = send_feed(fd, *answer.feed);
    } else if (chunked) {
      // Each piece's delay comes before its chunk; empty pieces are skipped so they never end the
      // body early.
      for (const auto& piece : answer.pieces) {
        if (!pause(piece.delay)) {
          sent = false;
          break;
        }
        if (piece.bytes.empty()) continue;
        if (!send_all(fd, hex_line(piece.bytes.size())) || !send_all(fd, piece.bytes) ||
            !send_all(fd, "\r\n")) {
          sent = false;
          break;
        }
      }
      if (sent) sent = send_all(fd, "0\r\n\r\n");
    } else {
      std::string_view out = body;
      if (answer.cut) out = out.substr(0, std::min(*answer.cut, out.size()));
      // Unpaced, the whole body goes in one send; paced at 4 bytes, a 10-byte body goes out as 4,
      // 4 and 2 with the gap between sends.
      const std::size_t step = answer.pace_bytes > 0 ? answer.pace_bytes : std::max<std::size_t>(out.size(), 1);
      for (std::size_t at = 0; sent && at < out.size(); at += step) {
        if (at > 0 && !pause(answer.pace_gap)) sent = false;
        if (sent) sent = send_all(fd, out.substr(at, step));
      }
    }
    // The connection stays open for the next request unless sending failed, the answer or client
    // asked to close, or the server is stopping.
    if (!sent || close_after || stopping()) break;
  }
  {
    std::lock_guard lock(mutex_);
    // Removed from the list before closing, so the destructor never shuts down a descriptor number
    // the system has since handed out again.
    std::erase(connection_fds_, fd);
  }
  ::close(fd);
}

// --- ClosedPort ------------------------------------------------------------------------------

ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("closed port: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound to a free loopback port but never listening, so connections there are refused while this
  // socket keeps the port bound.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("closed port: bind failed");
  }
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// --- BlackholePort ---------------------------------------------------------------------------

BlackholePort::BlackholePort() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("blackhole port: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 0) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("blackhole port: bind/listen failed");
  }
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // One connection that is never accepted fills the queue; the kernel then drops new SYNs.
  filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_fd_ < 0 || ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listen_fd_);
    if (filler_fd_ >= 0) ::close(filler_fd_);
    throw std::runtime_error("blackhole port: filler connection failed");
  }
}

BlackholePort::~BlackholePort() {
  ::close(filler_fd_);
  ::close(listen_fd_);
}

std::string BlackholePort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

}  // namespace obryn::test
