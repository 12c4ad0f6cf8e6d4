#pragma once
// The set-up step's parts that need no display: the LAN flag and sockets, the "dumps" folder,
// and starting the program's own background threads. The shell's setup_app runs them in order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/app.hpp"
#include "core/lan/protocol.hpp"
#include "core/util/threads.hpp"

namespace obryn {

// The process-wide LAN-sharing flag from `lan_share`: off only when the setting is false.
void apply_lan_flag(const App& app);

// The two LAN sockets bound on all IPv4 interfaces: a UDP socket for discovery and a TCP
// listening socket for blob transfer. Either may be missing (-1) when its bind failed; that
// is not an error. The sockets stay open for the life of the process: the LAN threads take
// them from the holder below when they start.
class LanSockets {
 public:
  LanSockets() = default;
  LanSockets(int udp, int tcp) : udp_(udp), tcp_(tcp) {}
  LanSockets(LanSockets&& other) noexcept;
  LanSockets& operator=(LanSockets&& other) noexcept;
  LanSockets(const LanSockets&) = delete;
  LanSockets& operator=(const LanSockets&) = delete;
  ~LanSockets();

  int udp() const { return udp_; }
  int tcp() const { return tcp_; }
  // Hands the descriptor over; the holder no longer closes it.
  int take_udp();
  int take_tcp();

 private:
  int udp_ = -1;
  int tcp_ = -1;
};

// Binds UDP and TCP `port` on 0.0.0.0; a failure (the port is taken, no network) leaves that
// socket out, silently.
LanSockets bind_lan_sockets(std::uint16_t port = kLanPort);

// Where the set-up step leaves the bound sockets until the LAN responder and blob server
// take them. Thread-safe.
void hold_lan_sockets(LanSockets sockets);
LanSockets take_lan_sockets();

// Removes the folder "dumps" of the configuration folder with everything in it; any failure
// is ignored.
void remove_dumps(const std::filesystem::path& config_folder);

// Steps 1 to 4 of the set-up step: LAN flag, LAN sockets, "dumps".
void run_local_setup(const App& app, const std::filesystem::path& config_folder);

}  // namespace obryn
