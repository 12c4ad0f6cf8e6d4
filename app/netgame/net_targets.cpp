#include "app/netgame/net_targets.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "obryn/build_config.hpp"

namespace obryn {
namespace {

std::optional<std::uint16_t> port_from(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::string_view v(text);
  std::uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  if (ec != std::errc{} || ptr != v.data() + v.size() || port == 0) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> loopback_port() {
  if constexpr (build::loopback_api) {
    return port_from("OBRYN_TEST_NET_PORT");
  } else {
    return std::nullopt;
  }
}

}  // namespace

netgame::PublisherTargets publisher_targets() {
  netgame::PublisherTargets targets = netgame::default_publisher_targets();
  if (const auto port = loopback_port()) {
    const std::string endpoint = "127.0.0.1:" + std::to_string(*port);
    targets.endpoints = {endpoint, endpoint, endpoint};
    const auto api = port_from("OBRYN_TEST_API_PORT").value_or(*port);
    targets.api_url = "http://127.0.0.1:" + std::to_string(api) +
                      "/community/leaderboard/getAvailableLeaderboards?title=dow2r";
  }
  return targets;
}

netgame::NetCheckEnv check_targets() {
  netgame::NetCheckEnv env;
  if (const auto port = loopback_port()) {
    env.builtin_nodes = {{"Poland", "builtin", "127.0.0.1"},
                         {"Germany", "builtin", "127.0.0.2"},
                         {"Moscow", "builtin", "127.0.0.3"}};
    env.relay_tcp_port = *port;
    env.default_udp_port = *port;
    env.default_lobby_servers = "127.0.0.1:" + std::to_string(*port);
  }
  env.publisher = publisher_targets();
  return env;
}

}  // namespace obryn
