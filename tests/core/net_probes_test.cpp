/*
 * Tests the single probes against loopback fakes: udp_probe sends three pings and then a 40-packet
 * burst and judges the node by how many came back, relay_probe judges a TCP node by how many bytes
 * it sends, and lobby_server_probe checks a lobby server and, when asked, its stream. The
 * without_any_network helper runs a probe in a child process with an empty network namespace, so a
 * node with no route can be told apart from one that stays silent.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/netgame/probes.hpp"
#include "tests/support/net_fakes.hpp"

namespace obryn::netgame {
namespace {

// Runs `probe` in a child process inside a network namespace of its own, where no interface is
// up and no address has a route, and answers its record; none when this system allows no such
// namespace. Nothing the probe sends can leave that namespace.
std::optional<nlohmann::json> without_any_network(const std::function<nlohmann::json()>& probe) {
  int fds[2];
  // The child writes its record into the pipe and the parent reads it back, since a record made
  // after fork stays in the child's memory.
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "-";
    // Unprivileged users can usually create a network namespace only inside a new user namespace,
    // so that is tried first and a plain network namespace second; "-" tells the parent that
    // neither worked.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWNET) == 0) out = probe().dump();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent must close its write end first, or read would never see end of file; if fork failed
  // no one writes, so the read ends at once with nothing.
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (child < 0 || got.empty() || got == "-") return std::nullopt;
  return nlohmann::json::parse(got);
}

using test::UdpEchoMode;
using test::UdpRelayEcho;

// The cases show the rule: usable needs at least 30 of 40 replies and at least 3 of the last six
// packets (34 to 39). So 27+3=30 with tail 3 passes, 29 with the whole tail fails, and 36 with
// tail 2 fails.
TEST(UdpProbe, BurstThresholds) {
  struct Case {
    const char* what;
    std::function<bool(int)> answer;
    int got;
    int tail;
    bool usable;
  } cases[] = {
      {"all", [](int) { return true; }, 40, 6, true},
      {"30 with 3 of the tail", [](int i) { return i < 27 || i >= 37; }, 30, 3, true},
      {"29 with the whole tail", [](int i) { return i < 23 || i >= 34; }, 29, 6, false},
      {"4 of the tail", [](int i) { return i < 38; }, 38, 4, true},
      {"only 2 of the tail", [](int i) { return i < 34 || i >= 38; }, 36, 2, false},
      {"none of the burst", [](int) { return false; }, 0, 0, false},
  };
  for (const auto& c : cases) {
    UdpEchoMode mode;
    mode.answer_burst = c.answer;
    UdpRelayEcho relay(mode);
    const auto r = udp_probe("127.0.0.1", relay.port());
    // ms comes from the three pings, so it is a number even when no burst packet came back.
    EXPECT_TRUE(r["ms"].is_number_integer()) << c.what;
    EXPECT_EQ(r["got"], c.got) << c.what;
    EXPECT_EQ(r["tail"], c.tail) << c.what;
    EXPECT_EQ(r["n"], 40) << c.what;
    EXPECT_EQ(r["usable"], c.usable) << c.what;
    EXPECT_EQ(r["no_route"], false) << c.what;
    EXPECT_EQ(relay.pings_seen(), 3) << c.what;
    EXPECT_EQ(relay.burst_seen(), 40) << c.what;
  }
}

// A reply with a wrong token or type is ignored, and the probe keeps waiting until all 40 burst
// replies are in.
TEST(UdpProbe, SpoiledRepliesAreSkippedAndTheWaitGoesOn) {
  UdpEchoMode mode;
  mode.spoil_token_first = true;
  mode.spoil_type_first = true;
  UdpRelayEcho relay(mode);
  const auto r = udp_probe("127.0.0.1", relay.port());
  EXPECT_TRUE(r["ms"].is_number_integer());
  EXPECT_EQ(r["got"], 40);
  EXPECT_EQ(r["usable"], true);
}

// Without an accepted ping, ms is null and the burst is never sent.
TEST(UdpProbe, NoAcceptedPingSkipsTheBurst) {
  for (bool wrong_token : {false, true}) {
    UdpEchoMode mode;
    mode.answer_pings = wrong_token;  // silent, or answering with another token
    mode.wrong_token = wrong_token;
    UdpRelayEcho relay(mode);
    const auto r = udp_probe("127.0.0.1", relay.port());
    EXPECT_TRUE(r["ms"].is_null());
    EXPECT_EQ(r["got"], 0);
    EXPECT_EQ(r["usable"], false);
    EXPECT_EQ(r["no_route"], false);  // silence is not the want of a route
    EXPECT_EQ(relay.burst_seen(), 0);
  }
}

TEST(UdpProbe, NodeWithoutRouteIsToldApartFromASilentOne) {
  // Inside the empty namespace the send fails for lack of a route; the test is skipped where such
  // namespaces are not allowed.
  const auto r = without_any_network([] { return udp_probe("192.0.2.1", 47100); });
  if (!r) GTEST_SKIP() << "no network namespace available";
  EXPECT_EQ((*r)["no_route"], true) << r->dump();
  EXPECT_TRUE((*r)["ms"].is_null());
  EXPECT_EQ((*r)["got"], 0);
  EXPECT_EQ((*r)["usable"], false);
}

TEST(RelayProbe, AskedBytesDecideOkOrCut) {
  // The cases show the rule: 64 KiB or more is ok, anything less is cut, and kb is the byte count
  // rounded down, so 65535 bytes give 63.
  const std::tuple<std::size_t, const char*, int> cases[] = {{65536, "ok", 64}, {65535, "cut", 63}, {0, "cut", 0}};
  for (const auto& [bytes, state, kb] : cases) {
    test::TcpListener relay(test::relay_tcp_answer(bytes));
    const auto r = relay_probe("127.0.0.1", relay.port());
    EXPECT_EQ(r["state"], state) << bytes;
    EXPECT_EQ(r["kb"], kb) << bytes;
    EXPECT_TRUE(r["connect_ms"].is_number_integer());
    EXPECT_GE(r["ms"].get<std::int64_t>(), r["connect_ms"].get<std::int64_t>());
  }
  EXPECT_EQ(relay_probe("127.0.0.1", test::closed_tcp_port()), (nlohmann::json{{"state", "none"}, {"no_route", false}}));
  // The kernel refuses a TCP connection to the broadcast address as "network is unreachable", as
  // it does for any address without a route, and sends nothing.
  EXPECT_EQ(relay_probe("255.255.255.255"), (nlohmann::json{{"state", "none"}, {"no_route", true}}));
}

TEST(LobbyProbe, StreamBytesDecideOkOrCut) {
  // 60000 bytes is the smallest stream counted as ok, so 59999 is cut.
  const std::pair<std::size_t, const char*> cases[] = {{60000, "ok"}, {59999, "cut"}, {200000, "ok"}};
  for (const auto& [bytes, state] : cases) {
    test::LobbyPair lobby(bytes);
    const auto r = lobby_server_probe("127.0.0.1", lobby.port, true);
    EXPECT_EQ(r["state"], state) << bytes;
    EXPECT_EQ(r["ip"], "127.0.0.1");
    EXPECT_EQ(r["stream"], true);
    // Reading stops once 64 KiB are in, so a long stream is read only that far (plus one buffer).
    const auto read = r["bytes"].get<std::size_t>();
    if (bytes <= 65536) {
      EXPECT_EQ(read, bytes);
    } else {
      EXPECT_TRUE(read >= 65536 && read < 65536 + 8192) << read;
    }
    EXPECT_TRUE(r["stream_ms"].is_number_integer());
  }
}

// Without the stream check a quiet server is ok and the record has no bytes field; "localhost" is
// reported by the address it resolved to.
TEST(LobbyProbe, Outcomes) {
  test::LobbyPair quiet(0, false);
  const auto off = lobby_server_probe("localhost", quiet.port, false);
  EXPECT_EQ(off["state"], "ok");
  EXPECT_EQ(off["stream"], false);
  EXPECT_EQ(off["ip"], "127.0.0.1");
  EXPECT_FALSE(off.contains("bytes"));

  // With the stream check, a server that sends nothing is noanswer: bytes is null and stream_ms is
  // still recorded.
  const auto noanswer = lobby_server_probe("127.0.0.1", quiet.port, true);
  EXPECT_EQ(noanswer["state"], "noanswer");
  EXPECT_TRUE(noanswer["bytes"].is_null());
  EXPECT_TRUE(noanswer.contains("stream_ms"));

  EXPECT_EQ(lobby_server_probe("127.0.0.1", test::closed_tcp_port(), true),
            (nlohmann::json{{"state", "none"}, {"ip", "127.0.0.1"}, {"no_route", false}}));
  EXPECT_EQ(lobby_server_probe("255.255.255.255", 47443, true),
            (nlohmann::json{{"state", "none"}, {"ip", "255.255.255.255"}, {"no_route", true}}));
  // An IPv6 literal ends as state dns with no other fields.
  EXPECT_EQ(lobby_server_probe("::1", quiet.port, false), (nlohmann::json{{"state", "dns"}}));
}

}  // namespace
}  // namespace obryn::netgame
