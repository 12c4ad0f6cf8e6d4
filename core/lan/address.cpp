/*
 * Decides whether an IPv4 sender is in a private, link-local or loopback range by comparing the
 * host-order address's leading bits with each range's prefix.
 */
#include "core/lan/address.hpp"

#include <arpa/inet.h>

namespace obryn {

bool is_lan_ipv4(std::uint32_t a) {
  return (a >> 24) == 10 ||             // 10.0.0.0/8
         (a >> 20) == 0xAC1 ||          // 172.16.0.0/12
         (a >> 16) == 0xC0A8 ||         // 192.168.0.0/16
         (a >> 16) == 0xA9FE ||         // 169.254.0.0/16
         (a >> 24) == 127;              // 127.0.0.0/8
}

bool is_lan_ipv4(const in_addr& address) { return is_lan_ipv4(ntohl(address.s_addr)); }

bool is_lan_peer(const sockaddr* address, socklen_t length) {
  // A buffer shorter than sockaddr_in is refused before its family or address is read.
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
  if (address->sa_family != AF_INET) return false;
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  return is_lan_ipv4(v4->sin_addr);
}

}  // namespace obryn
