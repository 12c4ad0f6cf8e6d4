#pragma once
// The two LAN sockets the set-up step binds and the sharing threads take over.

namespace obryn {

// A UDP socket for discovery and a TCP listening socket for blob transfer. Either may be
// missing (-1) when its bind failed; that is not an error. Closes what it still holds.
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

}  // namespace obryn
