#pragma once
// Which senders the LAN exchange talks to: only neighbours on private, link-local or loopback
// IPv4 addresses. Nothing reaches the sharing threads from the wider internet even when the
// ports are open to it.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace obryn {

// 10/8, 172.16/12, 192.168/16, 169.254/16, 127/8. `host_order` is the address as a number.
bool is_lan_ipv4(std::uint32_t host_order);
bool is_lan_ipv4(const in_addr& address);

// An IPv4 sender for which is_lan_ipv4 holds. IPv6 senders are refused, IPv4-mapped ones too:
// the sockets are IPv4 only, so such a sender is never one of ours.
bool is_lan_peer(const sockaddr* address, socklen_t length);

}  // namespace obryn
