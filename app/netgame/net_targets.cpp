/*
 * Works out where the net-game checks and the publisher connect. The test ports come from the
 * environment only in builds with the loopback API; otherwise both stay empty. publisher_targets
 * passes each default endpoint through fill_api_port with the net port, and the API address with
 * the API port. check_targets uses the same ports, and also sets the relay TCP and default UDP
 * ports from the net port when that text parses.
 */
#include "app/netgame/net_targets.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/community/builtin_bases.hpp"
#include "obryn/build_loopback.hpp"

namespace obryn {
namespace {

// Accepts only whole decimal text from 1 to 65535. "8080" gives 8080; "", "0", "80x" and "70000"
// (out of range) give none.
std::optional<std::uint16_t> port_from(std::string_view v) {
  std::uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  if (v.empty() || ec != std::errc{} || ptr != v.data() + v.size() || port == 0) return std::nullopt;
  return port;
}

// An unset variable reads as empty text.
std::string env_text(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : "";
}

}  // namespace

NetTestPorts net_test_ports() {
  if constexpr (build::loopback_api) {
    return {env_text("OBRYN_TEST_NET_PORT"), env_text("OBRYN_TEST_API_PORT")};
  } else {
    return {};
  }
}

netgame::PublisherTargets publisher_targets(const NetTestPorts& ports) {
  netgame::PublisherTargets targets = netgame::default_publisher_targets();
  for (auto& endpoint : targets.endpoints) endpoint = fill_api_port(endpoint, ports.net);
  targets.api_url = fill_api_port(targets.api_url, ports.api);
  return targets;
}

netgame::NetCheckEnv check_targets(const NetTestPorts& ports) {
  netgame::NetCheckEnv env;
  if (const auto port = port_from(ports.net)) {
    env.relay_tcp_port = *port;
    env.default_udp_port = *port;
  }
  env.default_lobby_servers = fill_api_port(env.default_lobby_servers, ports.net);
  env.publisher = publisher_targets(ports);
  return env;
}

}  // namespace obryn
