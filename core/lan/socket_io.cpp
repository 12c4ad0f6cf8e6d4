/*
 * Implements the socket primitives bounded by IoLimit: wait_for polls under both the stall limit
 * and the overall deadline, and write_all, fill and read_some call it whenever the socket answers
 * EAGAIN. Failures come back as std::error_code values and never as exceptions. LineReader keeps
 * unread bytes in buffer_ between begin_ and end_, so bytes received past a line feed stay
 * available to the next read_line or read_some.
 */
#include "core/lan/socket_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/util/last_error.hpp"

namespace obryn {

std::error_code wait_for(int fd, short events, const IoLimit& limit) {
  for (;;) {
    auto now = LanClock::now();
    if (now >= limit.deadline) return std::make_error_code(std::errc::timed_out);
    // One extra millisecond rounds the remainder up, so poll does not wake just before the
    // deadline and loop with a zero wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit.deadline - now) +
                std::chrono::milliseconds(1);
    auto wait = std::min(left, limit.stall);
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    if (r == 0) {
      // Only a full stall-length wait that saw nothing proves a stall; a shorter wait was cut to
      // the deadline. With 3 s left and a 10 s stall, poll waits 3001 ms, and the check at the top
      // then reports timed_out.
      if (wait == limit.stall) return std::make_error_code(std::errc::timed_out);
      continue;  // the deadline check above decides
    }
    return {};  // ready, or an error/hang-up that the next call reports
  }
}

std::error_code set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // Reads the flags first so that setting O_NONBLOCK keeps the others.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return last_error();
  return {};
}

std::error_code write_all(int fd, std::string_view bytes, const IoLimit& limit) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a peer's hang-up into EPIPE instead of SIGPIPE.
    ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w >= 0) {
      off += static_cast<std::size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    if (auto ec = wait_for(fd, POLLOUT, limit)) return ec;
  }
  return {};
}

LineReader::LineReader(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity, '\0') {}

std::expected<std::size_t, std::error_code> LineReader::fill(const IoLimit& limit) {
  if (begin_ == end_) begin_ = end_ = 0;
  // Compacts only when no free space is left at the end; the unread bytes move to the front.
  if (end_ == buffer_.size() && begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return std::unexpected(std::make_error_code(std::errc::no_buffer_space));
  for (;;) {
    ssize_t r = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (r >= 0) {
      end_ += static_cast<std::size_t>(r);
      return static_cast<std::size_t>(r);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (auto ec = wait_for(fd_, POLLIN, limit)) return std::unexpected(ec);
  }
}

std::expected<std::string, std::error_code> LineReader::read_line(const IoLimit& limit,
                                                                  std::size_t max_length) {
  std::string line;
  for (;;) {
    std::string_view held(buffer_.data() + begin_, end_ - begin_);
    auto lf = held.find('\n');
    // Takes up to and including the line feed, leaving the rest buffered for the next call.
    std::size_t take = lf == held.npos ? held.size() : lf + 1;
    if (line.size() + take > max_length) {
      return std::unexpected(std::make_error_code(std::errc::message_size));
    }
    line.append(held.substr(0, take));
    begin_ += take;
    if (lf != held.npos) return line;
    auto got = fill(limit);
    if (!got) return std::unexpected(got.error());
    // At the end of the stream the partial line, possibly empty, is returned without a line feed.
    if (*got == 0) return line;  // end of the stream
  }
}

std::expected<std::size_t, std::error_code> LineReader::read_some(char* out, std::size_t n,
                                                                  const IoLimit& limit) {
  // Buffered bytes come first; the socket is read straight into out only when none remain.
  if (begin_ < end_) {
    std::size_t take = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    return take;
  }
  for (;;) {
    ssize_t r = ::recv(fd_, out, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (auto ec = wait_for(fd_, POLLIN, limit)) return std::unexpected(ec);
  }
}

}  // namespace obryn
