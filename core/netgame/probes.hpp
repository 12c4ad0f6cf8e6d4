#pragma once
// Measurements of one relay node or lobby server each. None fails: every outcome, a dead
// server included, is a JSON record. A server this computer has no route to (no network, or
// none that way) is told apart from one that refused or stayed silent by `no_route` true: the
// UDP record always carries it, the TCP records on their "none" outcome.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace obryn::netgame {

inline constexpr std::uint16_t kRelayTcpPort = 47110;
inline constexpr int kBurstSize = 40;
inline constexpr std::size_t kBurstPacketSize = 1007;

// Three pings and a burst of 40 datagrams, the way game traffic reaches the node.
nlohmann::json udp_probe(const std::string& ip, std::uint16_t port);

// 64 KiB asked of the node over TCP.
nlohmann::json relay_probe(const std::string& ip, std::uint16_t port = kRelayTcpPort);

// Name resolution, a connection and, when asked, the stream test on the port two above.
nlohmann::json lobby_server_probe(const std::string& host, std::uint16_t port, bool stream_check);

}  // namespace obryn::netgame
