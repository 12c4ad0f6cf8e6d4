/*
 * Tests the game network commands: fetching the signed relay list from the community service
 * bases, the net check and publisher probe, reading Relay.ini from the DLL folder, and the
 * single-flight and game-running skips. The fixture builds an App on a fake game folder and two
 * loopback community services used as bases in order. Its process runner answers the launch
 * queries, and its exit code reports whether the game is running.
 */
#include "app/netgame/netgame_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/community/api_request.hpp"
#include "core/json/reader.hpp"
#include "core/netgame/relay_list.hpp"
#include "tests/support/api_bases.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/net_fakes.hpp"
#include "tests/support/signing.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;

// Every run answers exit code 0 while running is set and 1 otherwise. GameRunningSkips shows that
// 0 makes the net check skip with "game".
class GameQueries : public ProcessRunner {
 public:
  std::expected<ProcessExit, std::string> run(const ProcessSpec&) override {
    ProcessExit e;
    e.exit_code = running.load() ? 0 : 1;
    return e;
  }
  std::atomic<bool> running{false};
};

// Signs relay_list_signed_message over the relays with a fixed timestamp. For a bad signature, the
// signed message gets a trailing space, so the signature no longer matches the document it is sent
// with.
std::string relay_document(const nlohmann::json& relays, bool good_signature = true) {
  const auto message = netgame::relay_list_signed_message(relays, 1700000000);
  return nlohmann::json{{"v", 1},
                        {"relays", relays},
                        {"ts", 1700000000},
                        {"sig", test::sign_with_test_key(good_signature ? message : message + " ")}}
      .dump();
}

struct GameNetCommands : ::testing::Test {
  void SetUp() override {
    game.file("DOW2.exe");
    game.folder("Obryn_DLLs");
    use_bases({first.base(), second.base()});
  }
  void use_bases(std::vector<std::string> list) { app->services.process->api_env = api_bases.env(std::move(list)); }
  // game_dir points at the fake folder. The queries runner replaces the one from fakes, so the
  // app's launch queries come from this fixture.
  std::shared_ptr<App> make() {
    Settings s;
    s.game_dir = game.path().string();
    auto services = fakes.services();
    services.launch.queries = queries;
    return std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, services);
  }
  // Probes that answer at once, so the command's own logic is what runs.
  netgame::NetCheckEnv quick_env() { return test::quick_net_check_env(); }

  test::GameFolder game;
  test::FakeServices fakes;
  std::shared_ptr<GameQueries> queries = std::make_shared<GameQueries>();
  // app is built by make(), which reads game, fakes and queries, so these members must stay
  // declared before it.
  std::shared_ptr<App> app = make();
  test::CommunityService first;
  test::CommunityService second;
  test::TestApiBases api_bases;
};

// A 404 from the first base moves on to the second and does not put the first into lost().
TEST_F(GameNetCommands, SignedRelayListFromTheFirstBaseThatAnswers) {
  first.answer("GET", "/ladder/api/relays", test::Answer{404});
  second.answer("GET", "/ladder/api/relays",
                test::Answer::ok(relay_document(nlohmann::json::array({{{"ip", "10.0.0.7"}, {"name", "Oslo"}}}))));
  const auto entries = fetch_relay_list(*app);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].ip, "10.0.0.7");
  EXPECT_EQ((*entries)[0].name, "Oslo");
  EXPECT_TRUE(api_bases.lost().empty());
}

// Both bases answer, but only the first is asked: its badly signed list gives no list at all.
// After that, a 503 from the first leads to the second's empty, well-signed list, which is an
// empty vector rather than no value, and the first is recorded as lost. With no bases there is no
// list.
TEST_F(GameNetCommands, UnusableRelayListsGiveNone) {
  second.answer("GET", "/ladder/api/relays", test::Answer::ok(relay_document(nlohmann::json::array())));
  first.answer("GET", "/ladder/api/relays",
               test::Answer::ok(relay_document(nlohmann::json::array({{{"ip", "10.0.0.7"}}}), false)));
  // The first base answered: its list, badly signed, is refused and the second is not asked.
  EXPECT_FALSE(fetch_relay_list(*app));
  EXPECT_TRUE(second.requests().empty());
  first.answer("GET", "/ladder/api/relays", test::Answer{503});
  const auto empty = fetch_relay_list(*app);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(api_bases.lost(), std::vector<std::string>{first.base()});
  use_bases({});
  EXPECT_FALSE(fetch_relay_list(*app));
}

// Anyone answering the relay-list address could once end the program with a deeply nested
// list, before its signature was checked.
TEST_F(GameNetCommands, NestedRelayListsNeitherCrashNorReplaceTheBuiltInNodes) {
  // nested(3) is "[[[]]]". The signed array is one level under the cap, and the document's object
  // adds one more level. At kMaxDepth and far beyond it, the check falls back to the built-in
  // list, while kMaxDepth-1 is taken as the ladder's list. In every case the node count stays that
  // of the built-in nodes.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The document's own object is one level of the reader's cap.
  const auto inside = nlohmann::json::parse(nested(json::kMaxDepth - 1));
  const auto sig = test::sign_with_test_key(netgame::relay_list_signed_message(inside, 1));
  const auto document = [&](int depth) {
    return R"({"v":1,"ts":1,"sig":")" + sig + R"(","relays":)" + nested(depth) + "}";
  };
  const std::pair<int, const char*> cases[] = {{100000, "builtin"}, {json::kMaxDepth, "builtin"},
                                               {json::kMaxDepth - 1, "ladder"}};
  for (const auto& [depth, list] : cases) {
    first.answer("GET", "/ladder/api/relays", test::Answer::ok(document(depth)));
    auto env = quick_env();
    // Cleared, so the list the check uses comes from the first base's document, as the "ladder"
    // case shows.
    env.fetch_relay_list = nullptr;
    const auto r = run_game_net_check(*app, env);
    ASSERT_TRUE(r) << depth;
    EXPECT_EQ((*r)["list"], list) << depth;
    EXPECT_EQ((*r)["nodes"].size(), netgame::builtin_relay_nodes().size()) << depth;
  }
}

// read_relay_ini returns Relay.ini unchanged, and the check reads port 47300 from it. An empty
// "servers=" in HostLobby.ini becomes an empty array. Once Relay.ini holds the byte \xff,
// read_relay_ini returns an empty string.
TEST_F(GameNetCommands, SettingsFilesComeFromTheDllFolder) {
  game.file("Obryn_DLLs/Relay.ini", "[relay]\nport=47300\nMode=bridge\n");
  game.file("Obryn_DLLs/HostLobby.ini", "[hostlobby]\nservers=\n");
  EXPECT_EQ(read_relay_ini(*app), "[relay]\nport=47300\nMode=bridge\n");
  const auto r = run_game_net_check(*app, quick_env());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["port"], 47300);
  EXPECT_EQ((*r)["relic"], (nlohmann::json{{"problem", true}}));
  EXPECT_EQ((*r)["lobby"]["servers"], nlohmann::json::array());
  game.file("Obryn_DLLs/Relay.ini", "[relay]\nport=47300\n\xff\n");
  EXPECT_EQ(read_relay_ini(*app), "");
}

// Either app->game_running or a running game reported through queries makes the net check answer
// "skipped":"game". The publisher probe answers the same, with problem false. The first base sees
// no request across all of these calls.
TEST_F(GameNetCommands, GameRunningSkipsBothCommandsWithoutTouchingTheNetwork) {
  app->game_running = true;
  EXPECT_EQ(*run_game_net_check(*app, quick_env()), (nlohmann::json{{"skipped", "game"}}));
  EXPECT_EQ(*run_relic_probe(*app, {}), (nlohmann::json{{"problem", false}, {"skipped", "game"}}));
  app->game_running = false;
  queries->running = true;
  EXPECT_EQ(*run_game_net_check(*app, quick_env()), (nlohmann::json{{"skipped", "game"}}));
  queries->running = false;
  // The skip left the single-flight flag alone: a check runs now.
  EXPECT_TRUE((*run_game_net_check(*app, quick_env())).contains("nodes"));
  EXPECT_TRUE(first.requests().empty());
}

// With no publisher servers in the build, the probe answers configured false and reports no
// problem.
TEST_F(GameNetCommands, PublisherProbeOfABuildWithoutTheServersSaysSo) {
  EXPECT_EQ(*run_relic_probe(*app, {}), (nlohmann::json{{"configured", false}, {"problem", false}}));
}

// Only the first UDP probe blocks: std::exchange flips first_call on that call. While it waits, a
// second check answers "busy". After release, the first check finishes with nodes. A UDP probe
// that throws makes the check return no value, yet the next check still runs, so the flag is freed
// on failure too.
TEST_F(GameNetCommands, SecondCheckWhileOneRunsIsBusyAndTheFlagIsClearedAfterwards) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto env = quick_env();
  bool first_call = true;
  env.udp = [&](const std::string&, std::uint16_t) {
    if (std::exchange(first_call, false)) {
      entered.set_value();
      released.wait();
    }
    return nlohmann::json{{"usable", false}};
  };
  // std::launch::async runs the first check on its own thread. Waiting on entered makes sure it
  // sits inside the UDP probe before the second check starts.
  auto running = std::async(std::launch::async, [&] { return run_game_net_check(*app, env); });
  entered.get_future().wait();
  EXPECT_EQ(*run_game_net_check(*app, quick_env()), (nlohmann::json{{"skipped", "busy"}}));
  release.set_value();
  EXPECT_TRUE(running.get()->contains("nodes"));

  // A check that breaks still frees the flag.
  auto broken = quick_env();
  broken.udp = [](const std::string&, std::uint16_t) -> nlohmann::json { throw std::runtime_error("broken"); };
  EXPECT_FALSE(run_game_net_check(*app, broken));
  EXPECT_TRUE(run_game_net_check(*app, quick_env())->contains("nodes"));
}

}  // namespace
}  // namespace obryn
