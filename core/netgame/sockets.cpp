/*
 * Thin POSIX wrappers used by the probes. Socket owns one descriptor and closes it on reset, on
 * destruction and on move-assignment. tcp_connect makes a non-blocking connect bounded by a poll
 * deadline. It then returns the socket in blocking mode with a six-second send time-out and
 * reports why an attempt failed through an errno value.
 */
#include "core/netgame/sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace obryn::netgame {

std::int64_t ms_since(Mono::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Mono::now() - start).count();
}

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<sockaddr_in> ipv4_endpoint(const std::string& ip, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // htons puts the port in network byte order. inet_pton fails on anything but dotted IPv4.
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return std::nullopt;
  return addr;
}

bool set_nonblocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

Socket tcp_connect(const sockaddr_in& to, std::chrono::milliseconds timeout, int* failure) {
  auto failed = [failure](int error) {
    if (failure) *failure = error;
    return Socket{};
  };
  if (failure) *failure = 0;
  // Non-blocking from creation, so connect returns EINPROGRESS at once instead of waiting out the
  // system's own connect time-out.
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return failed(errno);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return failed(errno);
    const auto deadline = Mono::now() + timeout;
    while (true) {
      // The time left is recomputed on each pass, so a retry after EINTR does not extend the total
      // wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Mono::now()).count();
      if (left <= 0) return failed(ETIMEDOUT);
      pollfd p{sock.fd(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return failed(errno);
      if (ready == 0) return failed(ETIMEDOUT);
      break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // Writability only says the attempt ended. SO_ERROR tells whether it succeeded or failed, for
    // example with ECONNREFUSED or EHOSTUNREACH.
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return failed(errno);
    if (error != 0) return failed(error);
  }
  // The socket goes back to blocking mode, so later sends and receives are bounded by SO_SNDTIMEO
  // and SO_RCVTIMEO rather than by polling.
  if (!set_nonblocking(sock.fd(), false)) return failed(errno);
  // Sends are a few bytes, but a peer that stops reading must not hold the probe either.
  timeval send_limit{6, 0};
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  return sock;
}

bool is_no_route(int error) { return error == ENETUNREACH || error == EHOSTUNREACH; }

bool set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  if (timeout < std::chrono::milliseconds(1)) timeout = std::chrono::milliseconds(1);
  timeval tv{};
  // A 1500 ms time-out becomes 1 second and 500000 microseconds.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool send_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends loop on the
    // rest. A return of 0, or a send time-out, gives false.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace obryn::netgame
