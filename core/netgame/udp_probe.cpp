/*
 * Probes a UDP game port with small datagrams that carry a random token, and counts only replies
 * that echo it. udp_probe sends three pings 50 ms apart and keeps the fastest round trip. Only
 * when a ping is answered does it send a burst of indexed packets and record in a bitset which
 * indices came back. Each ping and the burst use their own connected socket and fresh token, so
 * replies from an earlier exchange are not counted.
 */
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/netgame/probes.hpp"
#include "core/netgame/sockets.hpp"

namespace obryn::netgame {
namespace {

using std::chrono::milliseconds;
// How long replies are still awaited: for a ping from its start, for the burst after its last
// send.
constexpr milliseconds kReplyWait{1500};
// Receive buffer size; a longer datagram is cut to this length, which still covers every header
// byte checked.
constexpr std::size_t kLookedAt = 64;

std::array<unsigned char, 4> new_token() {
  std::array<unsigned char, 4> token{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so it loops; on an error it stops, leaving the
  // remaining bytes as initialised.
  while (got < token.size()) {
    const ssize_t n = getrandom(token.data() + got, token.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return token;
}

// A UDP socket connected to `to`, or an invalid one with the reason in `failure` (an errno).
// Connecting looks the route up, so an address this computer has no way to fails here.
Socket connected_udp(const sockaddr_in& to, int& failure) {
  failure = 0;
  Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Port 0 on the wildcard address lets the system pick the local port; connecting afterwards also
  // means only the peer's datagrams are received.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (!sock.valid() || ::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    failure = errno;
    return {};
  }
  return sock;
}

bool is_reply(const unsigned char* d, ssize_t n, const std::array<unsigned char, 4>& token, ssize_t min) {
  // The length check comes first so no byte past n is read; 7 covers the three header bytes plus
  // the four-byte token.
  return n >= min && d[0] == 'D' && d[1] == 'U' && d[2] == 0x07 && std::memcmp(d + 3, token.data(), 4) == 0;
}

// The index a burst reply marks, or -1.
int burst_index(const unsigned char* d, ssize_t n, const std::array<unsigned char, 4>& token) {
  if (!is_reply(d, n, token, 11)) return -1;
  // Rejects indices above 39 and any reply whose byte 10 lacks 0xB in its high nibble.
  if (d[7] > 39 || (d[10] & 0xF0) != 0xB0) return -1;
  return d[7];
}

struct Ping {
  std::optional<std::uint32_t> rtt;  // none: unanswered
  bool no_route = false;             // unanswered because nothing could be sent that way
};

// One ping's round trip in milliseconds, or why there is none.
Ping ping(const sockaddr_in& to) {
  int failure = 0;
  Socket sock = connected_udp(to, failure);
  if (!sock.valid()) return {.no_route = is_no_route(failure)};
  const auto token = new_token();
  const auto start = Mono::now();
  std::array<unsigned char, 15> request{'D', 'U', 0x06};
  std::memcpy(request.data() + 3, token.data(), 4);
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Mono::now() - start).count());
  // Writes the nanoseconds measured since start as eight little-endian bytes after the token.
  for (int i = 0; i < 8; ++i) request[7 + i] = static_cast<unsigned char>(elapsed >> (8 * i));
  if (::send(sock.fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return {.no_route = is_no_route(errno)};
  }
  std::array<unsigned char, kLookedAt> buf{};
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(start + kReplyWait - Mono::now());
    // Datagrams without the token do not end the wait; only the 1.5 s deadline or a recv failure,
    // including its timeout, does.
    if (left.count() <= 0) return {};
    set_receive_timeout(sock.fd(), left);
    const ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
    if (n < 0) return {};
    if (is_reply(buf.data(), n, token, 7)) {
      // The round trip is clamped to the uint32 range.
      return {.rtt = static_cast<std::uint32_t>(std::min<std::int64_t>(ms_since(start), 4294967295LL))};
    }
  }
}

std::bitset<kBurstSize> burst(const sockaddr_in& to) {
  std::bitset<kBurstSize> marked;
  int failure = 0;
  Socket sock = connected_udp(to, failure);
  if (!sock.valid()) return marked;
  const auto token = new_token();
  std::array<unsigned char, kBurstPacketSize> packet{};
  packet.fill(0x5A);
  packet[0] = 'D';
  packet[1] = 'U';
  packet[2] = 0x06;
  std::memcpy(packet.data() + 3, token.data(), 4);
  packet[8] = 0;
  packet[9] = 0;
  packet[10] = 0xB0;
  std::array<unsigned char, kLookedAt> buf{};
  auto take = [&](ssize_t n) {
    if (const int index = burst_index(buf.data(), n, token); index >= 0) marked.set(static_cast<std::size_t>(index));
  };
  // Non-blocking during the sends so each pass drains replies already queued without waiting. Send
  // results are ignored; a lost packet just stays unmarked.
  set_nonblocking(sock.fd(), true);
  for (int index = 0; index < kBurstSize; ++index) {
    packet[7] = static_cast<unsigned char>(index);
    (void)::send(sock.fd(), packet.data(), packet.size(), MSG_NOSIGNAL);
    // Pauses 2 ms after every fourth packet, that is after indices 3, 7, 11 and so on.
    if (index % 4 == 3) std::this_thread::sleep_for(milliseconds(2));
    while (true) {
      const ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
      if (n < 0) break;
      take(n);
    }
  }
  set_nonblocking(sock.fd(), false);
  const auto until = Mono::now() + kReplyWait;
  // Stops early once every index is marked, else 1.5 s after the last send.
  while (!marked.all()) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Mono::now());
    if (left.count() <= 0) break;
    set_receive_timeout(sock.fd(), left);
    const ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
    if (n < 0) break;
    take(n);
  }
  return marked;
}

}  // namespace

nlohmann::json udp_probe(const std::string& ip, std::uint16_t port) {
  std::optional<std::uint32_t> best;
  std::bitset<kBurstSize> marked;
  int no_route = 0;
  if (const auto to = ipv4_endpoint(ip, port)) {
    // no_route counts pings that failed for lack of a route; the result flags it only when all
    // three did.
    for (int i = 0; i < 3; ++i) {
      const Ping p = ping(*to);
      if (p.rtt) best = best ? std::min(*best, *p.rtt) : *p.rtt;
      if (p.no_route) ++no_route;
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (best) marked = burst(*to);
  }
  int tail = 0;
  // tail counts the marked indices from 34 up.
  for (std::size_t i = 34; i < kBurstSize; ++i) tail += marked.test(i) ? 1 : 0;
  const int got = static_cast<int>(marked.count());
  nlohmann::json result;
  result["ms"] = best ? nlohmann::json(*best) : nlohmann::json(nullptr);
  result["got"] = got;
  result["tail"] = tail;
  result["n"] = kBurstSize;
  // Usable needs at least 30 replies, an answered ping and at least three tail indices.
  result["usable"] = got > 29 && best.has_value() && tail > 2;
  result["no_route"] = no_route == 3;
  return result;
}

}  // namespace obryn::netgame
