// The game-network and publisher checks through the real program. Test builds aim them at
// loopback when OBRYN_TEST_NET_PORT is set: relay nodes 127.0.0.1-3 on that UDP port, the relay
// TCP side, lobby and publisher endpoints on that TCP port, the publisher's API and the signed
// relay list on the loopback community service.
#include <filesystem>
#include <memory>

#include "core/netgame/relay_list.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/net_fakes.hpp"
#include "tests/support/signing.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

class GameNetProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    // One port number serves both the TCP fakes and the UDP echo.
    for (int attempt = 0; attempt < 20 && !udp_; ++attempt) {
      auto tcp = std::make_unique<TcpListener>(relay_tcp_answer(65536));
      try {
        udp_ = std::make_unique<UdpRelayEcho>(UdpEchoMode{}, "127.0.0.1", tcp->port());
        tcp_ = std::move(tcp);
      } catch (const std::exception&) {
      }
    }
    ASSERT_TRUE(udp_);
    const json relays = json::array({{{"ip", "127.0.0.4"}, {"name", "Oslo"}}});
    service_.answer("GET", "/ladder/api/relays",
                    Answer::ok(json{{"v", 1},
                                    {"relays", relays},
                                    {"ts", 1},
                                    {"sig", sign_with_test_key(netgame::relay_list_signed_message(relays, 1))}}
                                   .dump()));
    service_.answer("GET", "/community/leaderboard/getAvailableLeaderboards", Answer::ok(std::string(4096, 'l')));
    extra_env_["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    extra_env_["OBRYN_TEST_NET_PORT"] = std::to_string(tcp_->port());
    ProgramTest::SetUp();
  }

  std::string community_log() const {
    std::error_code ec;
    const auto path = home_.path() / ".config" / "ObrynLauncher" / "community.log";
    return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
  }

  CommunityService service_;
  std::unique_ptr<TcpListener> tcp_;
  std::unique_ptr<UdpRelayEcho> udp_;
};

TEST_F(GameNetProgramTest, CheckMeasuresTheLoopbackServers) {
  PageAnswer r = invoke("game_net_check");
  ASSERT_TRUE(r.ok) << r.value << "\n" << log_text();
  const json& v = r.value;
  EXPECT_EQ(v["list"], "ladder");
  EXPECT_EQ(v["port"], tcp_->port());
  ASSERT_EQ(v["nodes"].size(), 4u) << v.dump();
  EXPECT_EQ(v["nodes"][0]["name"], "Poland");
  EXPECT_EQ(v["nodes"][0]["udp"]["usable"], true);
  EXPECT_EQ(v["nodes"][0]["udp"]["got"], 40);
  EXPECT_EQ(v["nodes"][0]["tcp"]["state"], "ok");
  EXPECT_EQ(v["nodes"][1]["udp"]["usable"], false);
  EXPECT_EQ(v["nodes"][1]["tcp"], (json{{"state", "none"}}));
  EXPECT_EQ(v["nodes"][3]["name"], "Oslo");
  EXPECT_EQ(v["nodes"][3]["src"], "ladder");
  EXPECT_EQ(v["nearest"], "127.0.0.1");
  EXPECT_EQ(v["lobby"]["pick"], 0);
  EXPECT_EQ(v["lobby"]["servers"][0]["host"], "127.0.0.1");
  EXPECT_EQ(v["relic"]["problem"], false) << v["relic"].dump();
  EXPECT_EQ(v["relic"]["stream_got"], 16);
  const std::string log = community_log();
  EXPECT_NE(log.find("game net: lobby servers 127.0.0.1:" + std::to_string(tcp_->port()) + " ok; used"), std::string::npos)
      << log;
  EXPECT_NE(log.find("; nearest 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("relic probe: relays ["), std::string::npos) << log;
}

TEST_F(GameNetProgramTest, PublisherProbeOnItsOwn) {
  service_.answer("GET", "/community/leaderboard/getAvailableLeaderboards", Answer{500});
  PageAnswer r = invoke("relic_probe");
  ASSERT_TRUE(r.ok) << r.value << "\n" << log_text();
  EXPECT_EQ(r.value["closed"], 0);
  EXPECT_EQ(r.value["stream_got"], 0);
  EXPECT_EQ(r.value["problem"], true);
  EXPECT_TRUE(r.value["why"].get<std::string>().starts_with("the stream to Relic stopped after 0 KB (")) << r.value;
  EXPECT_NE(community_log().find(" - PROBLEM: the stream to Relic stopped"), std::string::npos);
}

}  // namespace
}  // namespace obryn::test
