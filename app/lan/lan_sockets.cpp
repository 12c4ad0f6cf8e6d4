/*
 * Owns the two LAN socket descriptors, moves them between holders and closes whatever is still
 * held; -1 marks an empty slot.
 */
#include "app/lan/lan_sockets.hpp"

#include <unistd.h>

#include <utility>

namespace obryn {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

LanSockets::LanSockets(LanSockets&& other) noexcept
    : udp_(std::exchange(other.udp_, -1)), tcp_(std::exchange(other.tcp_, -1)) {}

LanSockets& LanSockets::operator=(LanSockets&& other) noexcept {
  // On a self-move, closing first would close the very descriptors it is about to keep.
  if (this != &other) {
    close_fd(udp_);
    close_fd(tcp_);
    udp_ = std::exchange(other.udp_, -1);
    tcp_ = std::exchange(other.tcp_, -1);
  }
  return *this;
}

LanSockets::~LanSockets() {
  close_fd(udp_);
  close_fd(tcp_);
}

int LanSockets::take_udp() { return std::exchange(udp_, -1); }
int LanSockets::take_tcp() { return std::exchange(tcp_, -1); }

}  // namespace obryn
