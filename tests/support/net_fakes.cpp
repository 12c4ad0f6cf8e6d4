/*
 * Loopback servers for the network-check tests: each binds a socket, reads back the port the
 * system chose and serves on its own thread, polling every 20 ms so that its destructor's stop
 * flag ends the loop. TcpListener passes each connection to a callback built by the answer
 * factories; LobbyPair pairs two listeners two ports apart.
 */
#include "tests/support/net_fakes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace obryn::test {
namespace {

sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// Port 0 at bind lets the system choose; this reads the chosen port back.
std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void send_bytes(int fd, std::size_t bytes) {
  std::vector<char> chunk(16384, 'x');
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, chunk.size());
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; an error or a zero
    // result ends the sending early.
    const ssize_t sent = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

UdpRelayEcho::UdpRelayEcho(UdpEchoMode mode, std::string ip, std::uint16_t port)
    : mode_(std::move(mode)), ip_(std::move(ip)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto a = address_of(ip_, port);
  // A failed socket or bind throws, so a constructed fake is always bound.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("udp relay fake: cannot bind");
  }
  port_ = bound_port(fd_);
  thread_ = std::thread([this] { loop(); });
}

UdpRelayEcho::~UdpRelayEcho() {
  // The loop sees the flag within one 20 ms poll; the socket is closed only after the thread is
  // joined.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void UdpRelayEcho::loop() {
  unsigned char buf[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Datagrams shorter than 7 bytes or without the expected first three bytes are ignored.
    if (n < 7 || buf[0] != 'D' || buf[1] != 'U' || buf[2] != 0x06) continue;
    std::vector<unsigned char> reply;
    // 15-byte pings are echoed whole; 1007-byte burst datagrams get an 11-byte reply, and byte 7
    // is the index passed to answer_burst.
    if (n == 15) {
      ++pings_;
      if (!mode_.answer_pings) continue;
      reply.assign(buf, buf + 15);
    } else if (n == 1007) {
      ++burst_;
      if (!mode_.answer_burst(buf[7])) continue;
      reply.assign(buf, buf + 11);
    } else {
      continue;
    }
    // Byte 2 becomes the reply type; flipping byte 3 gives a token the probe rejects.
    reply[2] = 0x07;
    if (mode_.wrong_token) reply[3] ^= 0xFF;
    auto send = [&](const std::vector<unsigned char>& d) {
      ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
    };
    // Spoiled copies go out before the real reply, so the probe must skip them to find it.
    if (mode_.spoil_token_first) {
      auto spoiled = reply;
      spoiled[4] ^= 0x55;
      send(spoiled);
    }
    if (mode_.spoil_type_first) {
      auto spoiled = reply;
      spoiled[2] = 0x06;
      send(spoiled);
    }
    send(reply);
  }
}

TcpListener::TcpListener(std::function<void(int)> on_connection, std::string ip, std::uint16_t port)
    : on_connection_(std::move(on_connection)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const auto a = address_of(ip, port);
  // Unlike the UDP fake this does not throw: a failed bind leaves fd_ at -1, listening() false and
  // no thread, which the destructor allows for.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = bound_port(fd_);
  thread_ = std::thread([this] { loop(); });
}

TcpListener::~TcpListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TcpListener::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    // Handlers run on this thread, so connections are served one after another; the descriptor is
    // closed here, so a handler leaves it open.
    if (on_connection_) on_connection_(client);
    ::close(client);
  }
}

std::function<void(int)> relay_tcp_answer(std::size_t bytes) {
  return [bytes](int fd) {
    char request[8];
    std::size_t got = 0;
    // Loops over short reads until all 8 request bytes are in; a closed or failing peer ends it
    // without an answer.
    while (got < sizeof request) {
      const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    if (std::memcmp(request, "PRB1", 4) != 0) return;
    send_bytes(fd, bytes);
  };
}

std::function<void(int)> stream_bytes(std::size_t bytes) {
  return [bytes](int fd) { send_bytes(fd, bytes); };
}

// Bound to a system-chosen port and released at once, so connections to it are refused unless
// something takes it meanwhile.
std::uint16_t closed_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto a = address_of("127.0.0.1", 0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const std::uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

LobbyPair::LobbyPair(std::size_t stream_bytes_count, bool with_stream) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto first = std::make_unique<TcpListener>();
    // Ports above 65533 are skipped because the stream port P+2 must still fit: 65533 + 2 = 65535.
    if (!first->listening() || first->port() > 65533) continue;
    if (!with_stream) {
      port = first->port();
      lobby = std::move(first);
      return;
    }
    auto second = std::make_unique<TcpListener>(stream_bytes(stream_bytes_count), "127.0.0.1",
                                                static_cast<std::uint16_t>(first->port() + 2));
    if (!second->listening()) continue;
    port = first->port();
    lobby = std::move(first);
    stream = std::move(second);
    return;
  }
  throw std::runtime_error("lobby fake: no free port pair");
}

netgame::NetCheckEnv quick_net_check_env() {
  netgame::NetCheckEnv env;
  env.fetch_relay_list = [] { return std::nullopt; };
  env.log = [](std::string_view) {};
  env.udp = [](const std::string&, std::uint16_t) { return nlohmann::json{{"usable", false}, {"got", 0}}; };
  env.tcp = [](const std::string&, std::uint16_t) { return nlohmann::json{{"state", "none"}}; };
  env.lobby = [](const std::string&, std::uint16_t, bool) { return nlohmann::json{{"state", "none"}}; };
  // Reports a problem exactly when asked about the bridge.
  env.publisher_probe = [](bool bridge) { return nlohmann::json{{"problem", bridge}}; };
  return env;
}

}  // namespace obryn::test
