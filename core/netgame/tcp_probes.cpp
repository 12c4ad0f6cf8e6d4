/*
 * Measures TCP reachability and throughput of two kinds of servers and reports each result as a
 * JSON object whose "state" names the outcome. relay_probe connects, sends an 8-byte request
 * asking for kRelayAsk bytes, and counts what arrives within its time limits. lobby_server_probe
 * resolves the host to its first IPv4 address and times a connect to the given port. It can then
 * count the bytes streamed from the port two above that one.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "core/netgame/probes.hpp"
#include "core/netgame/sockets.hpp"

namespace obryn::netgame {
namespace {

using std::chrono::milliseconds;
// Bytes the relay is asked to send; receiving at least this many makes the state "ok".
constexpr std::size_t kRelayAsk = 65536;
// A lobby stream counts as "ok" from this many bytes, a little under the 65536 read at most.
constexpr std::size_t kLobbyStreamEnough = 60000;

// Asks for both address families but keeps only the first IPv4 entry; the loop stops at that
// entry, so if its conversion fails the answer is none and later entries are not tried.
std::optional<std::string> first_ipv4(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<std::string> ip;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = std::string(text);
    break;
  }
  ::freeaddrinfo(found);
  return ip;
}

}  // namespace

nlohmann::json relay_probe(const std::string& ip, std::uint16_t port) {
  const auto start = Mono::now();
  const auto to = ipv4_endpoint(ip, port);
  int failure = 0;
  Socket sock = to ? tcp_connect(*to, milliseconds(5000), &failure) : Socket{};
  // A bad address leaves the socket invalid with failure still 0, so it reports "none" the same
  // way a refused connect does.
  if (!sock.valid()) return {{"state", "none"}, {"no_route", is_no_route(failure)}};
  const std::int64_t connect_ms = ms_since(start);
  set_receive_timeout(sock.fd(), milliseconds(6000));
  std::array<unsigned char, 8> request{'P', 'R', 'B', '1'};
  // Appends kRelayAsk as four little-endian bytes: 65536 gives 00 00 01 00.
  for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<unsigned char>(kRelayAsk >> (8 * i));
  std::size_t total = 0;
  if (send_all(sock.fd(), request.data(), request.size())) {
    std::array<char, 16384> buf{};
    // The 15 s limit is checked only before each recv, whose own timeout is 6 s, so the last read
    // can end after it.
    while (ms_since(start) < 15000) {
      const ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      if (total >= kRelayAsk) break;
    }
  }
  sock.reset();
  // The kb value uses integer division: 65536 bytes report as 64.
  return {{"state", total >= kRelayAsk ? "ok" : "cut"},
          {"kb", total / 1024},
          {"ms", ms_since(start)},
          {"connect_ms", connect_ms}};
}

nlohmann::json lobby_server_probe(const std::string& host, std::uint16_t port, bool stream_check) {
  const auto ip = first_ipv4(host, port);
  if (!ip) return {{"state", "dns"}};
  const auto start = Mono::now();
  int failure = 0;
  // This connect only times reachability; it is closed at once.
  Socket first = tcp_connect(*ipv4_endpoint(*ip, port), milliseconds(2500), &failure);
  if (!first.valid()) return {{"state", "none"}, {"ip", *ip}, {"no_route", is_no_route(failure)}};
  const std::int64_t connect_ms = ms_since(start);
  first.reset();
  nlohmann::json result{{"ip", *ip}, {"connect_ms", connect_ms}, {"stream", stream_check}};
  if (!stream_check) {
    result["state"] = "ok";
    return result;
  }
  const auto second = Mono::now();
  // Wraps in 16 bits, so port 65535 gives 1.
  const auto stream_port = static_cast<std::uint16_t>(port + 2);
  Socket stream = tcp_connect(*ipv4_endpoint(*ip, stream_port), milliseconds(2500));
  if (!stream.valid()) {
    result["state"] = "noanswer";
    result["bytes"] = nullptr;
  } else {
    std::size_t total = 0;
    std::array<char, 8192> buf{};
    const auto until = second + milliseconds(5000);
    while (total < 65536) {
      // Each pass sets the receive timeout to what is left of the 5 s window counted from the
      // second connect, so a slow trickle cannot stretch it.
      const auto left = std::chrono::duration_cast<milliseconds>(until - Mono::now());
      if (left.count() <= 0) break;
      set_receive_timeout(stream.fd(), left);
      const ssize_t n = ::recv(stream.fd(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    stream.reset();
    result["state"] = total >= kLobbyStreamEnough ? "ok" : "cut";
    result["bytes"] = total;
  }
  result["stream_ms"] = ms_since(second);
  return result;
}

}  // namespace obryn::netgame
