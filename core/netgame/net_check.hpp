#pragma once
// The game-network check: every relay node, lobby server and the publisher's services the
// mod's network add-ons would use, measured by the add-ons' own rules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/netgame/net_settings.hpp"
#include "core/netgame/probes.hpp"
#include "core/netgame/publisher_check.hpp"
#include "core/netgame/relay_list.hpp"

namespace obryn::netgame {

// Where the check looks and what it asks; the defaults are the build's servers (none in a build
// without them), tests point them at loopback fakes.
struct NetCheckEnv {
  std::function<std::optional<std::vector<RelayEntry>>()> fetch_relay_list;
  std::function<bool()> game_running;
  std::function<void(std::string_view)> log;
  std::vector<RelayNode> builtin_nodes = builtin_relay_nodes();
  std::uint16_t relay_tcp_port = kRelayTcpPort;
  std::uint16_t default_udp_port = kDefaultRelayUdpPort;  // when Relay.ini sets none
  std::string default_lobby_servers{netgame::default_lobby_servers()};  // when HostLobby.ini names none
  PublisherTargets publisher = default_publisher_targets();
  // Replaceable so the ordering and joining can be tested without waiting for real probes.
  std::function<nlohmann::json(const std::string& ip, std::uint16_t port)> udp = udp_probe;
  std::function<nlohmann::json(const std::string& ip, std::uint16_t port)> tcp = relay_probe;
  std::function<nlohmann::json(const std::string& host, std::uint16_t port, bool stream)> lobby = lobby_server_probe;
  std::function<nlohmann::json(bool bridge)> publisher_probe;  // empty: publisher_check on `publisher`
};

inline const nlohmann::json kSkippedGame = {{"skipped", "game"}};

// The whole check on the calling thread (its parallel probes on threads of its own). The answer
// names under `unconfigured` the kinds of server this build has none of built in ("nodes",
// "lobby", "relic"); the key is left out when it has all.
nlohmann::json game_net_check_run(std::string_view relay_ini, std::string_view hostlobby_ini, const NetCheckEnv& env);

// The UDP-nearest usable node's address, or empty: the lowest round trip, the earliest on ties.
std::string nearest_node(const nlohmann::json& nodes);

std::string lobby_log_line(const nlohmann::json& servers, const nlohmann::json& pick);
std::string node_log_line(const nlohmann::json& nodes, bool ladder, std::uint16_t port, const std::string& nearest);

}  // namespace obryn::netgame
