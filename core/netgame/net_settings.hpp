#pragma once
// What the game's network add-ons are set to: the relay add-on's Relay.ini and the lobby
// add-on's HostLobby.ini, read the way the add-ons read them, so the check tests what they use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obryn::netgame {

inline constexpr std::uint16_t kDefaultRelayUdpPort = 47100;
inline constexpr std::uint16_t kDefaultLobbyPort = 47443;
inline constexpr std::size_t kMaxLobbyServers = 4;

// The makers' lobby servers as a servers text, used when HostLobby.ini has no servers key: the
// build's setting, empty (no server) without one.
std::string_view default_lobby_servers();

struct RelayIniSettings {
  std::uint16_t port = kDefaultRelayUdpPort;
  std::vector<std::string> nodes;  // dotted-decimal IPv4 addresses
};

struct LobbyServer {
  std::string host;
  std::uint16_t port = 0;
};

struct HostLobbySettings {
  std::vector<LobbyServer> servers;
  bool stream_check = false;
};

// A dotted-decimal IPv4 address (exactly four decimal parts, no leading zeros) in its
// canonical spelling; none for anything else.
std::optional<std::string> parse_ipv4(std::string_view text);

// `default_port` stands in when the file sets no usable port.
RelayIniSettings read_relay_settings(std::string_view relay_ini, std::uint16_t default_port = kDefaultRelayUdpPort);

// `default_servers` stands in when the file has no servers key at all.
HostLobbySettings read_hostlobby_settings(std::string_view hostlobby_ini,
                                          std::string_view default_servers = default_lobby_servers());

// The server list text as the lobby add-on reads it: at most four usable servers.
std::vector<LobbyServer> parse_lobby_servers(std::string_view servers);

// Whether any line of Relay.ini, in any section, is the old "send every game through the
// makers' server" setting.
bool relay_ini_bridge_mode(std::string_view relay_ini);

}  // namespace obryn::netgame
