#pragma once
// Small blocking-socket helpers of the network probes: every socket close-on-exec, every wait
// bounded.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace obryn::netgame {

using Mono = std::chrono::steady_clock;

// Whole milliseconds since `start` on the monotonic clock.
std::int64_t ms_since(Mono::time_point start);

// Owns one descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

std::optional<sockaddr_in> ipv4_endpoint(const std::string& ip, std::uint16_t port);

// A TCP connection within `timeout`, or an invalid socket. The socket comes back blocking.
// `failure`, when given, gets the reason of a failed attempt as an errno value (ETIMEDOUT when
// the time ran out), 0 on success.
Socket tcp_connect(const sockaddr_in& to, std::chrono::milliseconds timeout, int* failure = nullptr);

// The failure says this computer has no way to the address (no network, no route), as opposed
// to a server that refused or did not answer in time.
bool is_no_route(int error);

// Sets the receive time-out (at least 1 ms, so it never means "forever").
bool set_receive_timeout(int fd, std::chrono::milliseconds timeout);

bool set_nonblocking(int fd, bool on);

// Everything of `data` written, or false.
bool send_all(int fd, const void* data, std::size_t size);

}  // namespace obryn::netgame
