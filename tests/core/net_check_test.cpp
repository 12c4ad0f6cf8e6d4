/*
 * Tests game_net_check_run, which reads the relay and lobby settings text, probes each node and
 * lobby server through the callbacks of a NetCheckEnv, and answers one JSON record while sending
 * summary lines to the env's log. The ScriptedCheck fixture swaps every probe for table lookups
 * and counters, so the tests can check node order, the nearest-node choice, the eight-node limit,
 * stopping once the game runs, and the record of a build without built-in servers. The last test
 * runs the same check against real loopback fakes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/netgame/net_check.hpp"
#include "tests/support/net_fakes.hpp"

namespace obryn::netgame {
namespace {

// Builds a UDP probe record as the scripted probe answers it: a null ms stands for no accepted
// ping, tail is 6 when usable and 0 otherwise, and n is always 40.
nlohmann::json udp_record(std::optional<int> ms, bool usable, int got = 40) {
  return {{"ms", ms ? nlohmann::json(*ms) : nlohmann::json(nullptr)},
          {"got", got},
          {"tail", usable ? 6 : 0},
          {"n", 40},
          {"usable", usable}};
}

// A check whose probes answer from tables, recording what ran.
struct ScriptedCheck : ::testing::Test {
  // Three built-in nodes. Each test adds its own relay list, ini nodes and lobby servers on top of
  // these.
  NetCheckEnv env() {
    NetCheckEnv e;
    e.builtin_nodes = {{"Poland", "builtin", "10.0.0.1"}, {"Germany", "builtin", "10.0.0.2"},
                       {"Moscow", "builtin", "10.0.0.3"}};
    // While list stays nullopt the record reports the built-in list; an empty vector still counts
    // as a fetched ladder list, and the built-in nodes are probed either way.
    e.fetch_relay_list = [this] { return list; };
    // With running_after at -1 the game never runs; at 0 it is already running before the first
    // UDP probe.
    e.game_running = [this] { return running_after >= 0 && udp_calls.load() >= running_after; };
    // Log lines and lobby hosts are appended under the mutex and the counters are atomic, so these
    // callbacks may be called from more than one thread.
    e.log = [this](std::string_view l) {
      std::lock_guard g(mutex);
      lines.emplace_back(l);
    };
    e.udp = [this](const std::string& ip, std::uint16_t port) {
      ++udp_calls;
      last_udp_port = port;
      return udp.contains(ip) ? udp[ip] : udp_record(std::nullopt, false, 0);
    };
    e.tcp = [this](const std::string& ip, std::uint16_t) -> nlohmann::json {
      ++tcp_calls;
      // The check turns a thrown TCP probe into the node record {"state":"none"}, as the first
      // test expects for 10.0.0.2.
      if (ip == "10.0.0.2") throw std::runtime_error("probe broke");
      return {{"state", "ok"}, {"kb", 64}, {"ms", 5}, {"connect_ms", 1}};
    };
    e.lobby = [this](const std::string& host, std::uint16_t, bool stream) -> nlohmann::json {
      stream_seen = stream;
      {
        std::lock_guard g(mutex);
        lobby_hosts.push_back(host);
      }
      // The reply's host field is not what the record shows: the first test expects "b", the name
      // from the settings.
      if (host == "b") return {{"state", "ok"}, {"ip", "10.1.0.2"}, {"host", "spoofed"}, {"bytes", 60000}};
      return {{"state", "none"}, {"ip", "10.1.0.1"}};
    };
    e.publisher_probe = [this](bool bridge) -> nlohmann::json {
      bridge_seen = bridge;
      if (publisher_throws) throw std::runtime_error("no");
      return {{"problem", false}};
    };
    return e;
  }

  std::optional<std::vector<RelayEntry>> list;
  int running_after = -1;
  std::atomic<int> udp_calls{0};
  std::atomic<int> tcp_calls{0};
  std::uint16_t last_udp_port = 0;
  std::atomic<bool> stream_seen{false};
  bool bridge_seen = false;
  bool publisher_throws = false;
  std::map<std::string, nlohmann::json> udp;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> lobby_hosts;  // as handed to the lobby probe
};

TEST_F(ScriptedCheck, AnswerRecordAndLogLines) {
  udp["10.0.0.1"] = udp_record(30, false);
  udp["10.0.0.2"] = udp_record(20, true);
  udp["10.0.0.3"] = udp_record(20, true);  // same round trip, later: not the nearest
  udp["10.0.0.9"] = udp_record(5, true);   // lowest, but beyond the first eight
  list = std::vector<RelayEntry>{};
  // The ini port 47200 replaces the default for every UDP probe, Mode=bridge reaches the publisher
  // probe, and streamcheck=1 reaches the lobby probe.
  const auto r = game_net_check_run("[relay]\nport=47200\nnodes=10.0.0.4\nMode=bridge\n",
                                    "[hostlobby]\nservers=a:5;b:6\nstreamcheck=1\n", env());
  EXPECT_EQ(r["list"], "ladder");
  EXPECT_EQ(r["port"], 47200);
  EXPECT_EQ(last_udp_port, 47200);
  EXPECT_EQ(r["nearest"], "10.0.0.2");
  ASSERT_EQ(r["nodes"].size(), 4u);
  EXPECT_EQ(r["nodes"][3], (nlohmann::json{{"ip", "10.0.0.4"}, {"name", ""}, {"src", "ini"},
                                           {"udp", udp_record(std::nullopt, false, 0)},
                                           {"tcp", {{"state", "ok"}, {"kb", 64}, {"ms", 5}, {"connect_ms", 1}}}}));
  EXPECT_EQ(r["nodes"][1]["tcp"], (nlohmann::json{{"state", "none"}}));
  EXPECT_EQ(r["nodes"][0]["name"], "Poland");
  EXPECT_EQ(r["relic"], (nlohmann::json{{"problem", false}}));
  EXPECT_TRUE(bridge_seen);
  EXPECT_TRUE(stream_seen);
  // pick is the index of the first lobby server that answered ok: a:5 answered none, so b:6 at
  // index 1 is used.
  EXPECT_EQ(r["lobby"]["pick"], 1);
  EXPECT_EQ(r["lobby"]["stream_check"], true);
  EXPECT_EQ(r["lobby"]["servers"][1]["host"], "b");
  EXPECT_EQ(r["lobby"]["servers"][1]["port"], 6);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // ts is in Unix seconds; five seconds of slack cover the run.
  EXPECT_NEAR(r["ts"].get<double>(), static_cast<double>(now), 5.0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "game net: lobby servers a:5 none, b:6 ok 60000 B; used b:6");
  EXPECT_EQ(lines[1],
            "game net: 4 node(s) (ladder list), port 47200: 10.0.0.1 30ms 40/40 tcp ok, 10.0.0.2 20ms 40/40 tcp "
            "none, 10.0.0.3 20ms 40/40 tcp ok, 10.0.0.4 - 0/40 tcp ok; nearest 10.0.0.2");
}

// Without relay settings the port falls back to 47100, and with the relay list left unset the list
// reported is the built-in one.
TEST_F(ScriptedCheck, NothingUsableNoServersBuiltinList) {
  publisher_throws = true;
  const auto r = game_net_check_run("", "[hostlobby]\nservers=\n", env());
  EXPECT_EQ(r["list"], "builtin");
  EXPECT_EQ(r["port"], 47100);
  EXPECT_EQ(r["nearest"], "");
  // A publisher probe that throws is reported as a problem rather than ending the check.
  EXPECT_EQ(r["relic"], (nlohmann::json{{"problem", true}}));
  EXPECT_EQ(r["lobby"]["servers"], nlohmann::json::array());
  // With no lobby server the pick is null and the log line says the Relic service is used.
  EXPECT_TRUE(r["lobby"]["pick"].is_null());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "game net: lobby servers ; used none (Relic)");
  EXPECT_TRUE(lines[1].starts_with("game net: 3 node(s) (built-in list), port 47100: 10.0.0.1 - 0/40 tcp ok"));
  EXPECT_TRUE(lines[1].ends_with("; nearest none"));
}

// A build's placeholder lobby host names no server; asking the resolver about it would still
// send a name query out of the machine.
TEST_F(ScriptedCheck, PlaceholderLobbyHostsAreNeverLookedUp) {
  auto e = env();
  // Entries are split on ';', and an entry without a port gets 47443. Placeholder names, in either
  // letter case and with a trailing dot, are reported as dns without any probe, so only "b"
  // reaches the lobby callback.
  e.default_lobby_servers = "lobby.obryn.example;b:6;LOBBY2.OBRYN.TEST.:47443";
  const auto r = game_net_check_run("", "", e);
  EXPECT_EQ(lobby_hosts, std::vector<std::string>{"b"});
  const auto& servers = r["lobby"]["servers"];
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0], (nlohmann::json{{"state", "dns"}, {"host", "lobby.obryn.example"}, {"port", 47443}}));
  EXPECT_EQ(servers[2], (nlohmann::json{{"state", "dns"}, {"host", "LOBBY2.OBRYN.TEST."}, {"port", 47443}}));
  EXPECT_EQ(r["lobby"]["pick"], 1);
}

// A build made without the game-network settings probes nothing of its own and says so; what
// the player's own settings files name is still measured.
TEST_F(ScriptedCheck, BuildWithoutServersProbesOnlyThePlayersOwnAndSaysSo) {
  // With no built-in nodes, no default lobby servers and no publisher, nothing is probed and the
  // record lists all three as unconfigured; the log then has three lines, the first naming the
  // missing Relic servers.
  auto bare = env();
  bare.builtin_nodes.clear();
  bare.default_lobby_servers.clear();
  bare.publisher = {};
  bare.publisher_probe = nullptr;
  const auto r = game_net_check_run("", "", bare);
  EXPECT_EQ(r["nodes"], nlohmann::json::array());
  EXPECT_EQ(r["lobby"]["servers"], nlohmann::json::array());
  EXPECT_EQ(r["relic"], (nlohmann::json{{"configured", false}, {"problem", false}}));
  EXPECT_EQ(r["unconfigured"], (nlohmann::json{"nodes", "lobby", "relic"}));
  EXPECT_EQ(udp_calls.load() + tcp_calls.load(), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "relic probe: this build has no Relic servers configured");

  // The unconfigured list describes the build, so it stays the same even when the player's
  // settings name a node and a lobby server.
  const auto own = game_net_check_run("[relay]\nnodes=10.0.0.4\n", "[hostlobby]\nservers=b:6\n", bare);
  ASSERT_EQ(own["nodes"].size(), 1u);
  EXPECT_EQ(own["nodes"][0]["src"], "ini");
  EXPECT_EQ(own["lobby"]["pick"], 0);
  EXPECT_EQ(own["unconfigured"], (nlohmann::json{"nodes", "lobby", "relic"}));

  auto servers = env();
  servers.default_lobby_servers = "b:6";
  // Once the build has lobby servers and publisher targets, the record carries no unconfigured
  // key.
  servers.publisher = publisher_targets_of("10.0.0.5:27008", "https://api.example");
  EXPECT_FALSE(game_net_check_run("", "", servers).contains("unconfigured"));
}

TEST_F(ScriptedCheck, GameStartingDuringTheUdpPhaseStopsBeforeTheNextNode) {
  // With three nodes: at 0 the check stops before any UDP probe, at 2 after two of them, and at 3
  // after all three but before any TCP probe. In every case the record is just {"skipped":"game"}
  // and nothing is logged.
  for (int after : {0, 2, 3}) {
    running_after = after;
    udp_calls = 0;
    tcp_calls = 0;
    lines.clear();
    EXPECT_EQ(game_net_check_run("", "", env()), (nlohmann::json{{"skipped", "game"}})) << after;
    EXPECT_EQ(udp_calls.load(), after);
    EXPECT_EQ(tcp_calls.load(), 0);
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(ScriptedCheck, OnlyTheFirstEightNodesAreProbed) {
  list = std::vector<RelayEntry>{};
  // Ten ladder entries plus three built-in nodes make thirteen, yet only eight nodes get a UDP and
  // a TCP probe each.
  for (int i = 10; i < 20; ++i) list->push_back({"10.0.1." + std::to_string(i), "n"});
  const auto r = game_net_check_run("", "", env());
  EXPECT_EQ(r["nodes"].size(), 8u);
  EXPECT_EQ(udp_calls.load(), 8);
  EXPECT_EQ(tcp_calls.load(), 8);
}

// The whole check against loopback fakes: two relay nodes on 127.0.0.1 and 127.0.0.2 sharing
// their UDP and TCP ports, one lobby pair, publisher listeners and API.
TEST(GameNetCheck, AgainstLoopbackServers) {
  test::UdpRelayEcho near_relay;
  test::UdpEchoMode lossy;
  lossy.answer_burst = [](int i) { return i < 34; };
  test::UdpRelayEcho far_relay(lossy, "127.0.0.2", near_relay.port());
  test::TcpListener tcp_one(test::relay_tcp_answer(65536));
  test::TcpListener tcp_two(test::relay_tcp_answer(100), "127.0.0.2", tcp_one.port());
  ASSERT_TRUE(tcp_two.listening());
  test::LobbyPair lobby(70000);

  NetCheckEnv env;
  env.builtin_nodes = {{"Poland", "builtin", "127.0.0.2"}, {"Germany", "builtin", "127.0.0.1"}};
  env.relay_tcp_port = tcp_one.port();
  env.publisher_probe = [](bool) { return nlohmann::json{{"problem", false}}; };
  std::vector<std::string> lines;
  env.log = [&](std::string_view l) { lines.emplace_back(l); };
  const auto r = game_net_check_run("[relay]\nport=" + std::to_string(near_relay.port()) + "\n",
                                    "[hostlobby]\nservers=127.0.0.1:" + std::to_string(lobby.port) +
                                        "\nstreamcheck=1\n",
                                    env);
  ASSERT_EQ(r["nodes"].size(), 2u) << r.dump();
  EXPECT_EQ(r["nodes"][0]["udp"]["usable"], false);
  EXPECT_EQ(r["nodes"][0]["udp"]["got"], 34);
  EXPECT_EQ(r["nodes"][0]["tcp"]["state"], "cut");
  EXPECT_EQ(r["nodes"][1]["udp"]["usable"], true);
  EXPECT_EQ(r["nodes"][1]["tcp"]["state"], "ok");
  EXPECT_EQ(r["nearest"], "127.0.0.1");
  EXPECT_EQ(r["lobby"]["servers"][0]["state"], "ok");
  EXPECT_EQ(r["lobby"]["pick"], 0);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace obryn::netgame
