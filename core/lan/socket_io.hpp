#pragma once
// Reads and writes on non-blocking sockets under two limits at once: a stall time-out for
// each wait and a deadline for the whole exchange, so a peer that drips a byte now and then
// cannot hold a thread for ever.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace obryn {

using LanClock = std::chrono::steady_clock;

struct IoLimit {
  LanClock::time_point deadline;
  std::chrono::milliseconds stall;
};

// The limit for moving a body of `size` bytes: a grace period plus the size at `min_rate`
// bytes per second (0: no size allowance), each wait at most `stall`.
inline IoLimit body_limit(std::chrono::milliseconds grace, std::uint64_t min_rate, std::uint64_t size,
                          std::chrono::milliseconds stall) {
  return IoLimit{LanClock::now() + grace + std::chrono::seconds(min_rate ? size / min_rate : 0), stall};
}

// Waits until `fd` is readable (events POLLIN) or writable (POLLOUT) within the limit;
// timed_out when it is not.
std::error_code wait_for(int fd, short events, const IoLimit& limit);

std::error_code set_nonblocking(int fd);

// Writes everything, waiting as the limit allows.
std::error_code write_all(int fd, std::string_view bytes, const IoLimit& limit);

// An 8,192-byte buffered reader on a socket.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t capacity);

  // One line up to and including its line feed, or up to the end of the stream. A line
  // longer than `max_length` bytes (its line feed counted) fails with message_size.
  std::expected<std::string, std::error_code> read_line(const IoLimit& limit, std::size_t max_length);

  // Up to `n` bytes: first what the buffer holds, then from the socket. 0 at the end of the stream.
  std::expected<std::size_t, std::error_code> read_some(char* out, std::size_t n, const IoLimit& limit);

 private:
  std::expected<std::size_t, std::error_code> fill(const IoLimit& limit);

  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace obryn
