// The game-network and publisher checks through the real program. They measure the servers the
// build was configured with (scripts/test.sh puts them on loopback): relay nodes on the
// addresses of OBRYN_RELAY_NODES, lobby and publisher endpoints on "{port}", which the program
// fills from OBRYN_TEST_NET_PORT (also the relay nodes' UDP and TCP port), and the publisher's API
// and the signed relay list on the loopback community service.
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "app/community/builtin_bases.hpp"
#include "core/netgame/net_settings.hpp"
#include "core/netgame/publisher_check.hpp"
#include "core/netgame/relay_list.hpp"
#include "obryn/build_config.hpp"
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
    ASSERT_FALSE(nodes_.empty()) << "the test build has no relay nodes: OBRYN_RELAY_NODES";
    // One port number serves both the TCP fakes and the UDP echo.
    for (int attempt = 0; attempt < 20 && !udp_; ++attempt) {
      auto tcp = std::make_unique<TcpListener>(relay_tcp_answer(65536));
      try {
        udp_ = std::make_unique<UdpRelayEcho>(UdpEchoMode{}, nodes_[0].ip, tcp->port());
        tcp_ = std::move(tcp);
      } catch (const std::exception&) {
      }
    }
    ASSERT_TRUE(udp_);
    ASSERT_NE(nodes_[0].ip, ladder_ip_);
    const json relays = json::array({{{"ip", ladder_ip_}, {"name", "Oslo"}}});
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

  // The build's relay nodes; the first one answers over UDP. The signed list adds the makers'
  // further node whose place the page knows, or one of its own when the build names none.
  const std::vector<netgame::RelayNode> nodes_ = netgame::builtin_relay_nodes();
  const std::string ladder_ip_ = [] {
    const std::string places(build::relay_places);
    const auto colon = places.find(':');
    return colon == std::string::npos ? std::string("127.0.0.9") : places.substr(colon + 1, places.find(';') - colon - 1);
  }();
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
  EXPECT_FALSE(v.contains("unconfigured")) << v.dump();
  ASSERT_EQ(v["nodes"].size(), nodes_.size() + 1) << v.dump();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    EXPECT_EQ(v["nodes"][i]["ip"], nodes_[i].ip);
    EXPECT_EQ(v["nodes"][i]["name"], nodes_[i].name);
    EXPECT_EQ(v["nodes"][i]["src"], "builtin");
  }
  EXPECT_EQ(v["nodes"][0]["udp"]["usable"], true);
  EXPECT_EQ(v["nodes"][0]["udp"]["got"], 40);
  EXPECT_EQ(v["nodes"][0]["tcp"]["state"], "ok");
  const json& ladder = v["nodes"][nodes_.size()];
  EXPECT_EQ(ladder["name"], "Oslo");
  EXPECT_EQ(ladder["src"], "ladder");
  EXPECT_EQ(v["nearest"], nodes_[0].ip);
  // The lobby servers and publisher endpoints are the build's, with the fakes' port filled in.
  const std::string port = std::to_string(tcp_->port());
  const auto lobby = netgame::parse_lobby_servers(fill_api_port(build::lobby_servers, port));
  ASSERT_EQ(v["lobby"]["servers"].size(), lobby.size());
  ASSERT_FALSE(lobby.empty());
  EXPECT_EQ(v["lobby"]["servers"][0]["host"], lobby[0].host);
  EXPECT_EQ(v["lobby"]["pick"], 0);
  const auto publisher = netgame::publisher_targets_of(fill_api_port(build::publisher_endpoints, port), "");
  EXPECT_EQ(v["relic"]["relays"], json(publisher.endpoints));
  EXPECT_EQ(v["relic"]["problem"], false) << v["relic"].dump();
  EXPECT_EQ(v["relic"]["stream_got"], 16);
  const std::string log = community_log();
  EXPECT_NE(log.find("game net: lobby servers " + lobby[0].host + ":" + port + " ok; used"), std::string::npos)
      << log;
  EXPECT_NE(log.find("; nearest " + nodes_[0].ip), std::string::npos) << log;
  EXPECT_NE(log.find("relic probe: relays ["), std::string::npos) << log;
}

// The page's place names come from the same build settings as the nodes the check measured.
TEST_F(GameNetProgramTest, PanelNamesTheMeasuredNodesInTheChosenLanguage) {
  const std::map<std::string, std::pair<std::string, std::string>> place_texts{
      {"gnPoland", {"Poland", "Польша"}},       {"netGermany", {"Germany", "Германия"}},
      {"netMoscow", {"Moscow", "Москва"}},      {"gnMoscow2", {"Moscow 2", "Москва 2"}}};
  // Place text id of each address, from the build's settings.
  std::map<std::string, std::string> place_of;
  for (std::string_view setting : {build::relay_nodes, build::relay_places}) {
    while (!setting.empty()) {
      const auto end = setting.find(';');
      const std::string entry(setting.substr(0, end));
      setting = end == std::string_view::npos ? std::string_view{} : setting.substr(end + 1);
      const auto last = entry.rfind(':');
      const auto before = entry.rfind(':', last - 1);
      place_of[entry.substr(last + 1)] = entry.substr(before == std::string::npos ? 0 : before + 1, last - before - 1);
    }
  }
  // Opening the panel runs the check once.
  ASSERT_TRUE(session_->execute(R"JS(
    for (const v of document.querySelectorAll('main.view')) v.classList.toggle('hidden', v.id !== 'settings');
    document.querySelector('.set-tab[data-set="setGame"]').click();
  )JS"));
  const std::size_t rows = nodes_.size() + 1;
  const auto places = [&] {
    auto r = session_->execute(R"JS(
      const g = document.querySelectorAll('#gnList .gn-group')[1];
      return g ? [...g.querySelectorAll('.net-r')].map((r) => [r.querySelector('.net-place').textContent,
                                                               r.querySelector('.net-host').textContent]) : [];
    )JS");
    return r ? *r : json::array();
  };
  // The check itself takes 10-20 s (probes of silent nodes wait for their time-outs).
  ASSERT_TRUE(eventually([&] { return places().size() == rows; }, std::chrono::seconds(90)))
      << places() << "\n" << log_text();
  for (const auto& [lang, pick] : {std::pair<std::string, int>{"en", 0}, {"ru", 1}}) {
    ASSERT_TRUE(session_->execute("const e = $('lang'); e.value = arguments[0]; e.dispatchEvent(new Event('change'));",
                                  json::array({lang})));
    json expected = json::array();
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string ip = i < nodes_.size() ? nodes_[i].ip : ladder_ip_;
      const auto place = place_of.find(ip);
      const auto texts = place == place_of.end() ? place_texts.end() : place_texts.find(place->second);
      // A node without a place shows the name the list gave it.
      expected.push_back({texts == place_texts.end() ? "Oslo" : pick == 0 ? texts->second.first : texts->second.second, ip});
    }
    EXPECT_TRUE(eventually([&] { return places() == expected; })) << lang << ": " << places() << " vs " << expected;
  }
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
