#pragma once
// The servers the two checks measure. Builds made with OBRYN_LOOPBACK_API (the whole-program
// tests) point them at 127.0.0.x when OBRYN_TEST_NET_PORT holds a port: the relay nodes become
// 127.0.0.1-3 on that UDP port, the relay TCP side, the publisher's three endpoints and the
// default lobby server that TCP port on 127.0.0.1, and the publisher's API the loopback community
// service (OBRYN_TEST_API_PORT). Other builds never read those variables.
#include "core/netgame/net_check.hpp"

namespace obryn {

netgame::NetCheckEnv check_targets();
netgame::PublisherTargets publisher_targets();

}  // namespace obryn
