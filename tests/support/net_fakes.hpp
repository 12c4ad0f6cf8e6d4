#pragma once
// Loopback stand-ins for the game-network servers: a UDP relay that echoes pings and burst
// datagrams (with ways to lose or spoil replies), a TCP relay answering the 64 KiB request, a
// lobby server with its stream port two above, and bare TCP listeners.
//
// Each binds 127.0.0.x on a port chosen by the system (the lobby pair retries until both of its
// ports are free), serves on a thread of its own and stops in its destructor.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/netgame/net_check.hpp"

namespace obryn::test {

// How the UDP relay fake answers; fixed for its whole life.
struct UdpEchoMode {
  bool answer_pings = true;
  std::function<bool(int index)> answer_burst = [](int) { return true; };
  // Before each real reply, a spoiled one the probe must skip: another token, or the request
  // type instead of the reply type.
  bool spoil_token_first = false;
  bool spoil_type_first = false;
  // Every reply carries another token than the request (the probe accepts none of them).
  bool wrong_token = false;
};

class UdpRelayEcho {
 public:
  explicit UdpRelayEcho(UdpEchoMode mode = {}, std::string ip = "127.0.0.1", std::uint16_t port = 0);
  ~UdpRelayEcho();
  UdpRelayEcho(const UdpRelayEcho&) = delete;
  UdpRelayEcho& operator=(const UdpRelayEcho&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ip() const { return ip_; }

  int pings_seen() const { return pings_.load(); }
  int burst_seen() const { return burst_.load(); }

 private:
  void loop();
  UdpEchoMode mode_;
  std::string ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> pings_{0};
  std::atomic<int> burst_{0};
  std::thread thread_;
};

// Accepts connections; `on_connection(fd)` serves each on the listener's thread (empty: close
// at once).
class TcpListener {
 public:
  explicit TcpListener(std::function<void(int fd)> on_connection = {}, std::string ip = "127.0.0.1",
                       std::uint16_t port = 0);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  std::uint16_t port() const { return port_; }
  bool listening() const { return fd_ >= 0; }
  std::size_t accepted() const { return accepted_.load(); }

 private:
  void loop();
  std::function<void(int)> on_connection_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

// A relay's TCP side: reads the 8-byte request, then sends `bytes` bytes and closes.
std::function<void(int)> relay_tcp_answer(std::size_t bytes);
// A lobby stream port: sends `bytes` bytes unasked, then closes.
std::function<void(int)> stream_bytes(std::size_t bytes);

// A free TCP port nobody listens on (connections are refused).
std::uint16_t closed_tcp_port();

// A lobby server on port P and its stream port P+2.
struct LobbyPair {
  explicit LobbyPair(std::size_t stream_bytes_count, bool with_stream = true);
  std::uint16_t port = 0;
  std::unique_ptr<TcpListener> lobby;
  std::unique_ptr<TcpListener> stream;
};

// A check environment whose probes answer at once (nothing usable, nothing sent) and which has
// no relay list, so that what runs is the command's own logic.
netgame::NetCheckEnv quick_net_check_env();

}  // namespace obryn::test
