#include <gtest/gtest.h>

#include "core/netgame/probes.hpp"
#include "tests/support/net_fakes.hpp"

namespace obryn::netgame {
namespace {

using test::UdpEchoMode;
using test::UdpRelayEcho;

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
    EXPECT_TRUE(r["ms"].is_number_integer()) << c.what;
    EXPECT_EQ(r["got"], c.got) << c.what;
    EXPECT_EQ(r["tail"], c.tail) << c.what;
    EXPECT_EQ(r["n"], 40) << c.what;
    EXPECT_EQ(r["usable"], c.usable) << c.what;
    EXPECT_EQ(relay.pings_seen(), 3) << c.what;
    EXPECT_EQ(relay.burst_seen(), 40) << c.what;
  }
}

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
    EXPECT_EQ(relay.burst_seen(), 0);
  }
}

TEST(RelayProbe, AskedBytesDecideOkOrCut) {
  const std::tuple<std::size_t, const char*, int> cases[] = {{65536, "ok", 64}, {65535, "cut", 63}, {0, "cut", 0}};
  for (const auto& [bytes, state, kb] : cases) {
    test::TcpListener relay(test::relay_tcp_answer(bytes));
    const auto r = relay_probe("127.0.0.1", relay.port());
    EXPECT_EQ(r["state"], state) << bytes;
    EXPECT_EQ(r["kb"], kb) << bytes;
    EXPECT_TRUE(r["connect_ms"].is_number_integer());
    EXPECT_GE(r["ms"].get<std::int64_t>(), r["connect_ms"].get<std::int64_t>());
  }
  EXPECT_EQ(relay_probe("127.0.0.1", test::closed_tcp_port()), (nlohmann::json{{"state", "none"}}));
}

TEST(LobbyProbe, StreamBytesDecideOkOrCut) {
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

TEST(LobbyProbe, Outcomes) {
  test::LobbyPair quiet(0, false);
  const auto off = lobby_server_probe("localhost", quiet.port, false);
  EXPECT_EQ(off["state"], "ok");
  EXPECT_EQ(off["stream"], false);
  EXPECT_EQ(off["ip"], "127.0.0.1");
  EXPECT_FALSE(off.contains("bytes"));

  const auto noanswer = lobby_server_probe("127.0.0.1", quiet.port, true);
  EXPECT_EQ(noanswer["state"], "noanswer");
  EXPECT_TRUE(noanswer["bytes"].is_null());
  EXPECT_TRUE(noanswer.contains("stream_ms"));

  EXPECT_EQ(lobby_server_probe("127.0.0.1", test::closed_tcp_port(), true),
            (nlohmann::json{{"state", "none"}, {"ip", "127.0.0.1"}}));
  EXPECT_EQ(lobby_server_probe("::1", quiet.port, false), (nlohmann::json{{"state", "dns"}}));
}

}  // namespace
}  // namespace obryn::netgame
