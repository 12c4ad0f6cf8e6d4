#pragma once
// The servers the two checks measure: the build's game-network settings. Builds made with
// OBRYN_LOOPBACK_API (the whole-program tests) fill in the ports of their loopback fakes at
// start: OBRYN_TEST_NET_PORT replaces "{port}" in the lobby servers and publisher endpoints and
// stands for the relay nodes' UDP and TCP ports, OBRYN_TEST_API_PORT replaces "{port}" in the
// publisher API base (the loopback community service). Other builds never read those variables.
#include <string>

#include "core/netgame/net_check.hpp"

namespace obryn {

// The two ports as the environment gives them; empty texts in other builds or when unset.
struct NetTestPorts {
  std::string net;
  std::string api;
};
NetTestPorts net_test_ports();

netgame::NetCheckEnv check_targets(const NetTestPorts& ports = net_test_ports());
netgame::PublisherTargets publisher_targets(const NetTestPorts& ports = net_test_ports());

}  // namespace obryn
