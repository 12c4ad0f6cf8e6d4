#include "app/game/hotkeys_commands.hpp"
#include "app/game/play.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/commands/dispatch.hpp"
#include "app/game/game_dir.hpp"
#include "app/game/game_watch.hpp"
#include "core/hash/sha256.hpp"
#include "core/catalogue/records.hpp"
#include "core/proc/game_process.hpp"
#include "core/update/state.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/held_write.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/loop_thread.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FakeHome;

// Answers the process-list queries: Steam appears at the given pgrep call, the game never runs.
class ScriptedQueries : public ProcessRunner {
 public:
  explicit ScriptedQueries(int steam_from_call) : steam_from_(steam_from_call) {}
  std::expected<ProcessExit, std::string> run(const ProcessSpec& spec) override {
    ProcessExit exit;
    exit.exit_code = 1;
    if (spec.argv.size() == 3 && spec.argv[1] == "-x" && spec.argv[2] == "steam") {
      if (++steam_calls_ >= steam_from_) exit.exit_code = 0;
    }
    return exit;
  }
  int steam_calls() const { return steam_calls_; }

 private:
  int steam_from_;
  std::atomic<int> steam_calls_{0};
};

// Real wall time; waiting is only counted and steady time stands still, so a game's run lasts
// 0 s however slow the machine.
class CountingClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
  }
  void sleep_for(std::chrono::milliseconds length) const override { slept += length.count(); }
  void call_after(std::chrono::milliseconds length, std::function<void()> fn) const override {
    sleep_for(length);
    fn();
  }
  mutable std::atomic<long long> slept{0};
};

// Steam that takes its time: every wait and every timer holds until the test lets it go.
class HeldClock : public CountingClock {
 public:
  void call_after(std::chrono::milliseconds length, std::function<void()> fn) const override {
    {
      std::lock_guard lock(mutex_);
      if (!open_) {
        timers_.push_back([this, length, fn = std::move(fn)] { CountingClock::call_after(length, fn); });
        return;
      }
    }
    CountingClock::call_after(length, std::move(fn));
  }
  void sleep_for(std::chrono::milliseconds length) const override {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(5), [&] { return open_; });
    CountingClock::sleep_for(length);
  }
  bool wait_held() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ > 0; });
  }
  void open() const {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      changed_.notify_all();
      due.swap(timers_);
    }
    for (const auto& fn : due) fn();
  }
  ~HeldClock() override { open(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int held_ = 0;
  mutable bool open_ = false;
  mutable std::vector<std::function<void()>> timers_;
};

std::string community_log_text() {
  std::error_code ec;
  const fs::path log = config_dir() / "community.log";
  return fs::exists(log, ec) ? test::read_file(log) : std::string();
}

// The log lines with their time stamps cut off.
std::vector<std::string> launch_lines() {
  std::vector<std::string> out;
  const std::string text = community_log_text();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::string line = text.substr(pos, lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos && line.compare(blank + 1, 8, "launch: ") == 0) {
      out.push_back(line.substr(blank + 1));
    }
  }
  return out;
}

// Waits until the log has `count` launch lines (the watcher writes its line later).
std::vector<std::string> wait_for_lines(std::size_t count) {
  test::eventually([&] { return launch_lines().size() >= count; });
  return launch_lines();
}

struct PlayFixture : ::testing::Test {
  test::FaultyDisk disk;  // where the guard's take-outs write
  std::shared_ptr<test::LoopThread> loop = std::make_shared<test::LoopThread>();
  FakeHome home;
  test::TempDir tools;
  test::FakeServices fakes;
  fs::path root;
  fs::path game;
  fs::path bin;
  fs::path rec;
  fs::path proton;
  std::shared_ptr<ScriptedQueries> queries = std::make_shared<ScriptedQueries>(1);  // Steam runs
  std::shared_ptr<const CountingClock> clock = std::make_shared<CountingClock>();
  std::shared_ptr<LauncherConfig> config;

  void SetUp() override {
    fs::remove(config_dir() / "community.log");
    fs::remove(config_dir() / "proton.log");
    fs::remove(config_dir() / "settings.json");
    root = home.add_root(".local/share/Steam");
    game = FakeHome::add_game(root, "Dawn of War II - Retribution", "DOW2.exe");
    test::write_file(game / "Obryn.exe", "MZ");
    FakeHome::add_prefix(root, 56400);
    bin = tools / "bin";
    rec = tools / "rec";
    proton = root / "steamapps/common/Proton 9.0/proton";
    test::write_recorder(proton, rec, "echo 'proton says hi'; echo '   '; echo 'wine: fault' >&2; exit 1");
    test::write_recorder(bin / "steam", rec);
    test::write_recorder(bin / "Steam", rec);
  }

  std::shared_ptr<App> make(Settings settings = {}) {
    auto services = fakes.services();
    services.steam = home.env();
    services.clock = clock;
    services.main_loop = loop;
    services.disk = &disk;
    services.launch.search_path = bin.string();
    services.launch.environment = {"PATH=" + bin.string() + ":/usr/bin:/bin", "HOME=" + home.home().string(),
                                   "OBRYN_TEST_KEEP=yes", "SteamAppId=1"};
    services.launch.queries = queries;
    services.launch.system_compat_tools = tools / "none";
    return std::make_shared<App>(std::move(settings), config, std::vector<nlohmann::json>{}, false, services);
  }

  // Play as the page calls it: started on the loop, answered whenever the start is done.
  std::shared_ptr<test::RecordingReply> press_play(const std::shared_ptr<App>& app) {
    auto reply = std::make_shared<test::RecordingReply>();
    loop->post([app, reply] { cmd_play(app, Args("play", nlohmann::json::object()), reply); });
    return reply;
  }
  Answer play(const std::shared_ptr<App>& app) {
    auto reply = press_play(app);
    if (!reply->wait()) return std::unexpected(std::string("no answer"));
    if (auto failure = reply->failure()) return std::unexpected(*failure);
    return *reply->answer();
  }

  LauncherConfig& catalogue() {
    if (!config) config = std::make_shared<LauncherConfig>();
    return *config;
  }

  // Add-on "x" (library X.dll) switched off, its mine.ini over the player's, whose copy lies in
  // its backup below `backups` (relative to the game folder); answers the settings to start with.
  Settings switched_off_over_players_file(const std::string& backups) {
    Component addon;
    addon.id = "x";
    addon.inject = "X.dll";
    catalogue().components = {addon};
    test::write_file(game / "Obryn_DLLs/X.dll", "dll");
    test::write_file(game / "Obryn_DLLs/mine.ini", "the add-on's");
    test::write_file(game / backups / "x/Obryn_DLLs/mine.ini", "the player's");
    State record;
    record.version = "1";
    record.files = {{"Obryn_DLLs/X.dll", 3, 0, to_hex(sha256(std::string_view("dll")))},
                    {"Obryn_DLLs/mine.ini", 12, 0, to_hex(sha256(std::string_view("the add-on's")))}};
    EXPECT_TRUE(write_state(*component_target(game, "x"), record));
    Settings s;
    s.components["x"] = false;
    return s;
  }
};

TEST_F(PlayFixture, GuardsInOrder) {
  auto app = make();
  app->busy = true;
  app->game_running = true;
  const auto turn = app->game_starting.begin();
  EXPECT_EQ(play(app).error(), "files are being updated, wait a few seconds");
  app->busy = false;
  EXPECT_EQ(play(app).error(), "the game is already running");
  app->game_running = false;
  EXPECT_EQ(play(app).error(), "the game is already running");
  app->game_starting.end(turn);
  fs::remove(game / "DOW2.exe");
  EXPECT_EQ(play(app).error(), "game folder not found");
  EXPECT_TRUE(launch_lines().empty());
}

TEST_F(PlayFixture, WithoutCatalogueTheGameStartsThroughProton) {
  queries = std::make_shared<ScriptedQueries>(3);  // Steam appears at the second check
  auto app = make();
  auto answer = play(app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"loader":false,"off":[]})");

  auto starts = test::records_of(rec, "proton");
  ASSERT_EQ(starts.size(), 1u);
  const auto& r = starts[0];
  EXPECT_EQ(r.cwd, game.string());
  EXPECT_EQ(r.args, (std::vector<std::string>{"run", (game / "Obryn.exe").string()}));
  const fs::path compat = root / "steamapps/compatdata/56400";
  EXPECT_EQ(r.env.at("STEAM_COMPAT_DATA_PATH"), compat.string());
  EXPECT_EQ(r.env.at("STEAM_COMPAT_CLIENT_INSTALL_PATH"), root.string());
  EXPECT_EQ(r.env.at("STEAM_COMPAT_INSTALL_PATH"), game.string());
  EXPECT_EQ(r.env.at("STEAM_COMPAT_TOOL_PATHS"), proton.parent_path().string());
  EXPECT_EQ(r.env.at("STEAM_COMPAT_LIBRARY_PATHS"), root.string());
  EXPECT_EQ(r.env.at("SteamAppId"), "56400");
  EXPECT_EQ(r.env.at("SteamGameId"), "56400");
  EXPECT_EQ(r.env.at("STEAM_COMPAT_APP_ID"), "56400");
  EXPECT_EQ(r.env.at("OBRYN_TEST_KEEP"), "yes");

  // Steam was started quietly and waited for: two checks, then the settle time.
  auto steam = test::records_of(rec, "steam");
  ASSERT_EQ(steam.size(), 1u);
  EXPECT_EQ(steam[0].args, (std::vector<std::string>{"-silent"}));
  EXPECT_EQ(clock->slept.load(), 2 * 500 + 5000);

  const auto lines = wait_for_lines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "launch: Steam is not running - starting it");
  EXPECT_EQ(lines[1], "launch: " + proton.string() + " run " + (game / "Obryn.exe").string() + " (prefix " +
                          compat.string() + ", runtime none)");
  EXPECT_EQ(lines[2],
            "launch: Proton ended after 0 s (exit status: 1) - the game did not run; proton.log: "
            "proton says hi | wine: fault");
  // The page hears the verdict's facts: a start that came to nothing is not shown as a success.
  test::eventually([&] { return fakes.events->events().size() >= 3; });
  EXPECT_EQ(fakes.events->events(),
            (std::vector<std::pair<std::string, nlohmann::json>>{
                {"game_starting", true},
                {"game_starting", false},
                {"launch_failed",
                 {{"secs", 0}, {"code", 1}, {"signal", nullptr}, {"tail", {"proton says hi", "wine: fault"}}}}}));
  EXPECT_EQ(test::read_file(config_dir() / "proton.log"), "proton says hi\n   \nwine: fault\n");
}

// Every entry below `folder` with its bytes ("<dir>" for folders).
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out[e.path().lexically_relative(folder).string()] = e.is_directory() ? "<dir>" : test::read_file(e.path());
  }
  return out;
}

std::string settings_bytes() {
  const fs::path file = config_dir() / "settings.json";
  return fs::exists(file) ? test::read_file(file) : std::string("<none>");
}

TEST_F(PlayFixture, WaitingForSteamLeavesTheLoopFreeAndTheGameFolderAsItIs) {
  queries = std::make_shared<ScriptedQueries>(3);
  auto held = std::make_shared<HeldClock>();
  clock = held;
  // Something for every command to change: junk to clean up, an installed add-on with options,
  // the game's key files.
  test::write_file(game / "winmm.dll", "loader");
  test::write_file(game / "Obryn_DLLs/Old2.dll.bak", "old");
  catalogue().components = {test::hud_component()};
  ASSERT_TRUE(write_state(*component_target(game, "hud"), State{"1.0", "main", {}}));
  const fs::path keys = test::make_key_settings(home);
  test::write_file(keys / "_keydefaults.lua", test::hotkeys_fixture("_keydefaults.lua"));
  test::write_file(keys / "configuration.lua", test::hotkeys_fixture("configuration_grid.lua"));
  Settings s;
  s.channel = "stable";
  auto app = make(s);
  auto reply = press_play(app);
  ASSERT_TRUE(held->wait_held()) << "play never waited for Steam";
  const auto game_before = tree_of(game);
  const auto keys_before = tree_of(keys);
  const std::string settings_before = settings_bytes();

  const std::string busy(kGameBusyText);
  const std::string already(kGameAlreadyRunningText);
  const std::string keys_busy(kKeysBusyText);
  const std::string no_catalogue = "no connection to the update server yet";
  struct Row {
    std::string command;
    nlohmann::json args;
    std::string starting;                  // the refusal while Steam comes up
    std::optional<std::string> running;    // the refusal while the game runs; none: accepted
    std::optional<std::string> stopped;    // the command's own failure once the game is gone
  };
  const std::vector<Row> rows = {
      {"clean_junk", nlohmann::json::object(), busy, busy, {}},
      {"set_component", {{"id", "hud"}, {"on", false}}, busy, busy, {}},
      {"set_comp_option", {{"comp", "hud"}, {"opt", "big"}, {"on", true}}, busy, busy, {}},
      {"set_comp_value", {{"comp", "hud"}, {"opt", "size"}, {"value", "low"}}, busy, busy, {}},
      {"hotkeys_save", {{"changes", {{":move", "N"}}}}, keys_busy, keys_busy, {}},
      {"hotkeys_grid", {{"grid", true}}, keys_busy, keys_busy, {}},
      {"hotkeys_reset", nlohmann::json::object(), keys_busy, keys_busy, {}},
      {"launcher_install", nlohmann::json::object(), busy, busy, "no launcher update found"},
      {"start_update", {{"repair", false}}, busy, busy, no_catalogue},
      {"switch_to", {{"id", "beta"}}, busy, busy, no_catalogue},
      {"play", nlohmann::json::object(), already, already, {}},
      {"room_join", {{"id", 7}, {"name", "Room"}}, already, {}, {}},
      {"uninstall_obryn", nlohmann::json::object(), busy, busy, {}},
  };

  // The loop answers while Steam takes its time, and refuses whatever would meet the start
  // half done, with the texts those commands give while the game runs.
  const bool loop_free = loop->run([&] {
    EXPECT_FALSE(reply->settled());
    for (const auto& row : rows) {
      EXPECT_EQ(test::call(app, row.command, row.args).failure, row.starting) << row.command;
    }
  });
  ASSERT_TRUE(loop_free);
  EXPECT_EQ(tree_of(game), game_before);
  EXPECT_EQ(tree_of(keys), keys_before);
  EXPECT_EQ(settings_bytes(), settings_before);
  EXPECT_TRUE(test::records_of(rec, "proton", std::chrono::milliseconds(0)).empty());

  held->open();
  ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(reply->answer()) << reply->failure().value_or("");
  EXPECT_EQ(reply->answer()->dump(), R"({"loader":false,"off":[]})");
  EXPECT_EQ(test::records_of(rec, "proton").size(), 1u);
  EXPECT_EQ(held->slept.load(), 2 * 500 + 5000);
  // The stand-in Proton ends at once, and with it the start.
  ASSERT_TRUE(test::eventually([&] { return !app->game_starting.load(); }));

  // The watcher sees the game come up, then go.
  app->game_running = true;
  for (const auto& row : rows) {
    EXPECT_EQ(test::call(app, row.command, row.args).failure, row.running) << row.command << " while the game runs";
  }
  app->game_running = false;
  // Without a catalogue an update that passes the guards stops at once, before any download.
  app->config.set(nullptr);
  for (const auto& row : rows) {
    EXPECT_EQ(test::call(app, row.command, row.args).failure, row.stopped) << row.command << " once the game is gone";
    // Play starts the game again; its stand-in Proton ends at once, and with it that start.
    ASSERT_TRUE(test::eventually([&] { return !app->game_starting.load(); })) << row.command;
  }
}

// A start lasts past play's answer: until the game watcher sees the game, or the start plainly
// came to nothing. Meanwhile a second press or a change of the game folder would meet a game
// that is still coming up.
TEST_F(PlayFixture, AStartLastsUntilTheGameIsSeenOrItEnded) {
  const fs::path gate = tools / "proton_may_end";
  // Proton boots for a while: until the test opens the gate (20 s at most).
  test::write_recorder(proton, rec,
                       "i=0; while [ ! -e '" + gate.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                       "exit 1");
  struct Row {
    std::string what;
    bool command_route;  // Proton cannot run the game: `steam -applaunch`, which hands over and ends
    bool seen;           // the watcher sees the game come up and go, else the start just ends
  };
  const std::vector<Row> rows = {
      {"Proton ends", false, false},
      {"the command's wait ends with no game seen", true, false},
      {"the command's game is seen, then closes", true, true},
  };
  const std::string busy(kGameBusyText);
  const std::string already(kGameAlreadyRunningText);
  for (const auto& row : rows) {
    fs::remove_all(rec);
    fs::create_directories(rec);
    fs::remove(gate);
    test::write_file(game / "Obryn_DLLs/Old2.dll.bak", "old");
    if (row.command_route) fs::remove_all(root / "steamapps/compatdata/56400/pfx");
    auto held = std::make_shared<HeldClock>();
    clock = held;
    // A row that stops early must not leave the command route's timer on a clock nobody opens:
    // it holds the start, and the app with it.
    const std::unique_ptr<HeldClock, void (*)(HeldClock*)> opened_at_exit(held.get(), [](HeldClock* c) { c->open(); });
    auto app = make();
    auto answer = play(app);
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    const std::string started = row.command_route ? "steam" : "proton";
    ASSERT_EQ(test::records_of(rec, started).size(), 1u) << row.what;
    const auto before = tree_of(game);

    const auto refused = [&](const std::string& while_what) {
      ASSERT_TRUE(loop->run([&] {
        EXPECT_EQ(test::call(app, "play").failure, already) << row.what << while_what;
        EXPECT_EQ(test::call(app, "clean_junk").failure, busy) << row.what << while_what;
        EXPECT_EQ(test::call(app, "uninstall_obryn").failure, busy) << row.what << while_what;
      }));
    };
    refused(", right after play answered");
    if (row.seen) {
      game_watch_step(*app, [] { return true; });
      EXPECT_FALSE(app->game_starting.load()) << row.what;
      refused(", while the game runs");
      game_watch_step(*app, [] { return false; });
    } else if (row.command_route) {
      held->open();
    } else {
      test::write_file(gate, "");
    }
    EXPECT_EQ(test::records_of(rec, started).size(), 1u) << row.what;
    EXPECT_EQ(test::records_of(rec, row.command_route ? "proton" : "steam", std::chrono::milliseconds(0)).size(), 0u)
        << row.what;
    EXPECT_EQ(tree_of(game), before) << row.what;

    ASSERT_TRUE(test::eventually([&] { return !app->game_starting.load(); })) << row.what;
    // The clean-up and the removal answer from the loop once their file work is done: asked
    // from here.
    EXPECT_EQ(test::call(app, "clean_junk").failure, std::nullopt) << row.what;
    EXPECT_EQ(test::call(app, "uninstall_obryn").failure, std::nullopt) << row.what;
    EXPECT_TRUE(play(app)) << row.what;
    test::write_file(gate, "");
    held->open();
    // The second start's stand-in writes its record when it runs: the next row must not find it.
    ASSERT_TRUE(test::eventually([&] {
      int finished = 0;
      for (const auto& entry : fs::directory_iterator(rec))
        if (!entry.path().filename().string().starts_with(".")) ++finished;
      return finished == 2;
    })) << row.what;
    ASSERT_TRUE(test::eventually([&] { return !app->game_starting.load(); })) << row.what;
    test::write_file(game / "Obryn.exe", "MZ");
  }
}

// The watcher saw Proton bring the game up; when Proton ends, the page hears that the game no
// longer runs before it hears the verdict, not at the watcher's next look.
TEST_F(PlayFixture, AGameThatClosedIsNotShownRunningBesideTheVerdict) {
  const fs::path gate = tools / "proton_may_end";
  test::write_recorder(proton, rec,
                       "i=0; while [ ! -e '" + gate.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                       "exit 1");
  auto app = make();
  ASSERT_TRUE(play(app));
  ASSERT_EQ(test::records_of(rec, "proton").size(), 1u);
  game_watch_step(*app, [] { return true; });
  test::write_file(gate, "");
  ASSERT_TRUE(test::eventually([&] { return fakes.events->events().size() >= 5; }));
  std::vector<std::string> heard;
  for (const auto& [name, payload] : fakes.events->events()) heard.push_back(name + " " + (payload.is_boolean() ? payload.dump() : ""));
  EXPECT_EQ(heard, (std::vector<std::string>{"game_starting true", "game_running true", "game_starting false",
                                             "game_running false", "launch_failed "}));
  EXPECT_FALSE(app->game_running.load());
}

TEST_F(PlayFixture, ChannelExecutableOnlyForTheInstalledVersion) {
  auto& c = catalogue();
  Channel ch;
  ch.id = "stable";
  ch.version = "2.0";
  ch.exe = "Obryn2.exe";
  c.channels = {ch};
  test::write_file(game / "Obryn2.exe", "MZ");
  State installed;
  installed.channel = "stable";
  installed.version = "2.0";
  ASSERT_TRUE(write_state(game_target(game), installed));
  auto app = make();
  ASSERT_TRUE(play(app));
  EXPECT_EQ(test::records_of(rec, "proton").at(0).args.back(), (game / "Obryn2.exe").string());

  for (const auto& [version, exe] : std::vector<std::pair<std::string, std::string>>{
           {"1.9", "Obryn.exe"}, {"2.0", "Obryn.exe"}}) {
    fs::remove_all(rec);
    fs::create_directories(rec);
    installed.version = version;
    if (version == "2.0") config->channels[0].exe = "../Obryn2.exe";  // not a file name
    ASSERT_TRUE(write_state(game_target(game), installed));
    ASSERT_TRUE(play(make()));
    EXPECT_EQ(test::records_of(rec, "proton").at(0).args.back(), (game / exe).string()) << version;
  }
}

TEST_F(PlayFixture, FailedProtonChoiceFallsBackToTheCommand) {
  auto& c = catalogue();
  c.launch.linux.args = {"-applaunch", "56400", "-extra"};
  fs::remove_all(root / "steamapps/compatdata/56400/pfx");
  auto app = make();
  auto answer = play(app);
  ASSERT_TRUE(answer) << answer.error();
  auto steam = test::records_of(rec, "steam");
  ASSERT_EQ(steam.size(), 1u);
  EXPECT_EQ(steam[0].args, (std::vector<std::string>{"-applaunch", "56400", "-extra"}));
  EXPECT_EQ(steam[0].cwd, game.string());
  EXPECT_EQ(launch_lines(), (std::vector<std::string>{
                                "launch: no Proton run (no Proton prefix " +
                                (root / "steamapps/compatdata/56400").string() +
                                " - start the game once from Steam) - steam -applaunch"}));
  EXPECT_TRUE(test::records_of(rec, "proton", std::chrono::milliseconds(0)).empty());
}

TEST_F(PlayFixture, MissingExecutableFallsBackToTheCommand) {
  fs::remove(game / "Obryn.exe");
  ASSERT_TRUE(play(make()));
  EXPECT_EQ(test::records_of(rec, "steam").size(), 1u);
  EXPECT_EQ(launch_lines(),
            (std::vector<std::string>{"launch: Obryn.exe not in the game folder - steam -applaunch"}));
}

// On the catalogue's command nothing reports the game; when the wait for it passes without the
// game seen, the page hears that the game did not start, with the launch log's reason when the
// launcher had to leave the start to Steam.
TEST_F(PlayFixture, TheEndOfTheWaitForAGameNeverSeenIsSaid) {
  const fs::path compat = root / "steamapps/compatdata/56400";
  struct Row {
    std::string what;
    std::function<void()> arrange;
    bool seen;  // the watcher sees the game come up and go before the wait ends
    std::string reason;
    nlohmann::json cause;  // what the page words
  };
  const std::vector<Row> rows = {
      {"the game's program missing", [&] { fs::remove(game / "Obryn.exe"); }, false,
       "Obryn.exe not in the game folder - steam -applaunch", {{"cause", "exe_missing"}, {"exe", "Obryn.exe"}}},
      {"no Proton prefix", [&] { fs::remove_all(compat / "pfx"); }, false,
       "no Proton run (no Proton prefix " + compat.string() + " - start the game once from Steam) - steam -applaunch",
       {{"cause", "no_proton"}}},
      {"a command of the catalogue's own", [&] { catalogue().launch.linux = {"Steam", {"-applaunch", "56400"}, {}}; },
       false, "", nlohmann::json::object()},
      {"the game seen meanwhile", [&] { fs::remove(game / "Obryn.exe"); }, true, "", nlohmann::json::object()},
  };
  for (const auto& row : rows) {
    config = nullptr;
    test::write_file(game / "Obryn.exe", "MZ");
    FakeHome::add_prefix(root, 56400);
    row.arrange();
    auto held = std::make_shared<HeldClock>();
    clock = held;
    const std::unique_ptr<HeldClock, void (*)(HeldClock*)> opened_at_exit(held.get(), [](HeldClock* c) { c->open(); });
    const std::size_t before = fakes.events->events().size();
    auto app = make();
    ASSERT_TRUE(play(app)) << row.what;
    if (row.seen) {
      game_watch_step(*app, [] { return true; });
      game_watch_step(*app, [] { return false; });
    }
    // Until the wait is over the start stands, and nothing is said.
    EXPECT_EQ(app->game_starting.load(), !row.seen) << row.what;
    held->open();
    ASSERT_TRUE(test::eventually([&] { return !app->game_starting.load(); })) << row.what;
    const auto all = fakes.events->events();
    const std::vector<std::pair<std::string, nlohmann::json>> heard(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                                    all.end());
    using Heard = std::vector<std::pair<std::string, nlohmann::json>>;
    if (row.seen) {
      EXPECT_EQ(heard, (Heard{{"game_starting", true}, {"game_running", true}, {"game_starting", false},
                              {"game_running", false}}))
          << row.what;
    } else {
      EXPECT_EQ(heard, (Heard{{"game_starting", true},
                              {"game_starting", false},
                              {"start_lapsed", [&] {
                                 nlohmann::json lapsed = row.cause;
                                 lapsed["secs"] = 90;
                                 lapsed["reason"] = row.reason;
                                 return lapsed;
                               }()}}))
          << row.what;
    }
  }
}

TEST_F(PlayFixture, OtherCommandsRunAsWrittenWithTheGameFolder) {
  auto& c = catalogue();
  c.launch.linux = {"Steam", {"-applaunch", "56400"}, {}};
  ASSERT_TRUE(play(make()));
  auto steam = test::records_of(rec, "Steam");
  ASSERT_EQ(steam.size(), 1u);
  EXPECT_EQ(steam[0].args, (std::vector<std::string>{"-applaunch", "56400"}));

  test::write_recorder(game / "start.sh", rec);
  c.launch.linux = {"{game}/start.sh", {"--dir={game}", "{game}{game}", "steam"}, {}};
  ASSERT_TRUE(play(make()));
  auto own = test::records_of(rec, "start.sh");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].cwd, game.string());
  EXPECT_EQ(own[0].args, (std::vector<std::string>{"--dir=" + game.string(), game.string() + game.string(),
                                                    "steam"}));
  EXPECT_TRUE(launch_lines().empty());

  c.launch.linux = {"no-such-launcher", {}, {}};
  EXPECT_EQ(play(make()).error(), "cannot start no-such-launcher: No such file or directory");
}

TEST_F(PlayFixture, ProtonStartFailureIsTheAnswer) {
  fs::permissions(proton, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(play(make()).error(), "cannot start Obryn.exe through Proton: Permission denied");
}

TEST_F(PlayFixture, PlantedLogLinkIsNotFollowed) {
  const fs::path victim = tools / "victim";
  test::write_file(victim, "keep me");
  fs::create_symlink(victim, config_dir() / "proton.log");
  ASSERT_TRUE(play(make()));
  wait_for_lines(2);  // the start and the watcher's verdict
  EXPECT_EQ(test::read_file(victim), "keep me");
  fs::remove(config_dir() / "proton.log");
}

struct AddonRow {
  std::string what;
  bool listed_in_mod;
  bool dll_present;
  bool players_dll_in_backup;  // the add-on's record lists the dll and its backup holds the player's
  std::string launchconfig;    // empty: none
  std::vector<std::string> off;
  bool dll_stays;
  std::string moved_aside;  // the bytes kept aside for the player; empty: nothing moved aside
};

// What the guard moved aside at `rel` (in any of its old-copies folders); empty when nothing.
std::string moved_aside(const fs::path& game, const std::string& rel) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(game / ".obryn_cache", ec))
    if (e.path().filename().string().starts_with("old-addons-") && fs::exists(e.path() / rel))
      return test::read_file(e.path() / rel);
  return {};
}

// A library at a switched-off add-on's name is never loaded, and never deleted either: whatever
// the add-on's take-out leaves there is not the add-on's, so the player keeps it aside.
TEST_F(PlayFixture, SwitchedOffAddonsAreTakenOut) {
  const std::vector<AddonRow> rows = {
      {"a dll no record owns is moved aside and reported", false, true, false, "", {"Obryn_DLLs/X.dll"}, false, "dll"},
      {"the player's own, given back by the take-out, is moved aside", false, true, true, "", {"Obryn_DLLs/X.dll"},
       false, "the player's"},
      {"the mod lists the dll: it stays", true, true, false, "", {}, true, ""},
      {"already gone: nothing reported", false, false, false, "", {}, false, ""},
      {"injected entry taken out once", false, true, false, "InjectedFiles=Other.dll, x.DLL\n", {"Obryn_DLLs/X.dll"},
       false, "dll"},
      {"injected entry of a dll the mod keeps", true, true, false, "InjectedFiles=X.dll\n", {"X.dll"}, true, ""},
  };
  for (const auto& row : rows) {
    fs::remove_all(game / "Obryn_DLLs");
    fs::remove_all(game / ".obryn_launcher");
    fs::remove_all(game / ".obryn_cache");
    fs::remove(game / "game.launchconfig");
    Component addon;
    addon.id = "x";
    addon.inject = "X.dll";
    addon.default_ = true;
    catalogue().components = {addon};
    fs::create_directories(game / "Obryn_DLLs");
    if (row.dll_present) test::write_file(game / "Obryn_DLLs/X.dll", "dll");
    if (!row.launchconfig.empty()) test::write_file(game / "game.launchconfig", row.launchconfig);
    if (row.listed_in_mod) {
      State mod;
      mod.version = "1";
      mod.files = {{"Obryn_DLLs/X.dll", 3, 0, std::string(64, 'a')}};
      ASSERT_TRUE(write_state(game_target(game), mod));
    }
    if (row.players_dll_in_backup) {
      State record;
      record.version = "1";
      record.files = {{"Obryn_DLLs/X.dll", 3, 0, to_hex(sha256(std::string_view("dll")))}};
      ASSERT_TRUE(write_state(*component_target(game, "x"), record));
      test::write_file(game / ".obryn_launcher/backup/x/Obryn_DLLs/X.dll", "the player's");
    }
    Settings s;
    s.components["x"] = false;
    auto answer = play(make(s));
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(answer->at("off"), nlohmann::json(row.off)) << row.what;
    EXPECT_EQ(fs::exists(game / "Obryn_DLLs/X.dll"), row.dll_stays) << row.what;
    EXPECT_EQ(moved_aside(game, "Obryn_DLLs/X.dll"), row.moved_aside) << row.what;
  }
}

// Each move Play's guard makes goes through the app's disk, and one that fails is told: the file
// stays where it was and is named with why, the start goes on, and what is said matches the
// folder. A kept copy whose flush failed after it moved is told where it is.
TEST_F(PlayFixture, EachMoveOfTheGuardThatFailsIsToldAsItIs) {
  struct Row {
    std::string what;
    std::string file;     // the file the failing call acts on
    test::DiskCall call;  // the call that fails
  };
  const auto io = std::make_error_code(std::errc::io_error);
  const std::vector<Row> rows = {
      {"a hand-installed old copy", "quellkit/Y.dll", test::DiskCall::Rename},
      {"the library at a switched-off add-on's name", "Obryn_DLLs/X.dll", test::DiskCall::Rename},
      {"the kept copy's flush after it moved", "/Obryn_DLLs", test::DiskCall::Sync},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(game / "Obryn_DLLs");
    fs::remove_all(game / "quellkit");
    fs::remove_all(game / ".obryn_launcher");
    fs::remove_all(game / ".obryn_cache");
    Settings s = switched_off_over_players_file(".obryn_launcher/backup");
    Component y;
    y.id = "y";
    y.inject = "Y.dll";
    catalogue().components.push_back(y);
    test::write_file(game / "quellkit/Y.dll", "a hand-installed copy");
    test::write_file(game / "quellkit/Other.dll", "keeps the folder");
    test::write_file(game / "Obryn_DLLs/mine.ini", "the player's edit since");
    test::write_file(game / "Obryn_DLLs/X.dll", "the player's own library since");
    if (row.call == test::DiskCall::Rename) fs::remove(game / ".obryn_launcher/backup/x/Obryn_DLLs/mine.ini");
    // A rename by the file it moves; a flush by the folder the copy moved into.
    disk.refuse = [&](test::DiskCall call, const std::string& path, const std::string&) {
      if (call != row.call) return std::error_code{};
      if (call == test::DiskCall::Rename) return path.find(row.file) != std::string::npos ? io : std::error_code{};
      return path.find("/old-addons-") != std::string::npos && path.ends_with(row.file) ? io : std::error_code{};
    };

    auto answer = play(make(s));
    disk.refuse = nullptr;
    ASSERT_TRUE(answer) << answer.error();
    if (row.call == test::DiskCall::Rename) {
      const nlohmann::json told = {{{"path", row.file}, {"errno", "EIO"}, {"reason", io.message()}}};
      EXPECT_EQ(answer->value("not_moved", nlohmann::json()), told);
      EXPECT_TRUE(fs::exists(game / row.file));
      for (const auto& off : answer->at("off")) EXPECT_NE(off, row.file);
      continue;
    }
    // The take-out stopped at the flush: the add-on is named, and the copy is where the answer says.
    EXPECT_EQ(answer->value("stuck", nlohmann::json()), nlohmann::json::array({"x"}));
    ASSERT_EQ(answer->at("kept").size(), 1u);
    EXPECT_EQ(answer->at("kept")[0]["path"], "Obryn_DLLs/mine.ini");
    EXPECT_EQ(test::read_file(fs::path(answer->at("kept")[0]["where"].get<std::string>()) / "Obryn_DLLs/mine.ini"),
              "the player's");
    EXPECT_EQ(test::read_file(game / "Obryn_DLLs/mine.ini"), "the player's edit since");
  }
}

// The guard takes a switched-off add-on's library out of the launch configuration through the
// app's disk, marking the mod's record first: a start whose record write fails after the rewrite
// names the add-on, and the next start leaves the record telling the file as it stands.
TEST_F(PlayFixture, ALaunchConfigurationRewriteCutBeforeItsRecordIsRecordedByTheNextStart) {
  Component addon;
  addon.id = "x";
  addon.inject = "X.dll";
  catalogue().components = {addon};
  const std::string listed = "Name=Obryn\r\nInjectedFiles=Core.dll, X.dll\r\n";
  test::write_file(game / "Obryn.launchconfig", listed);
  State mod;
  mod.version = "1";
  mod.files = {{"Obryn.launchconfig", listed.size(), 1, to_hex(sha256(std::string_view(listed)))}};
  ASSERT_TRUE(write_state(game_target(game), mod));
  Settings s;
  s.components["x"] = false;
  const auto io = std::make_error_code(std::errc::io_error);
  disk.refuse = test::refuse_at(test::DiskCall::Rename, [&](const std::string& path) {
    return path.find("/.obryn_launcher/state.tmp") != std::string::npos ? io : std::error_code{};
  });
  auto answer = play(make(s));
  disk.refuse = nullptr;
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value("stuck", nlohmann::json()), nlohmann::json::array({"x"}));

  answer = play(make(s));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->contains("stuck")) << answer->dump();
  EXPECT_EQ(test::read_file(game / "Obryn.launchconfig"), "Name=Obryn\r\nInjectedFiles=Core.dll\r\n");
  auto record = read_state_checked(game_target(game));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_EQ(record->files[0].size, fs::file_size(game / "Obryn.launchconfig"));
  EXPECT_GT(record->files[0].mtime, 1u);
  for (const auto& e : fs::directory_iterator(game / ".obryn_launcher"))
    EXPECT_FALSE(e.path().filename().string().starts_with("state.tmp")) << e.path();
}

// The mod's own record cut short: whether the library at a switched-off add-on's name is the
// mod's cannot be told, so nothing is taken out or moved aside and the start fails naming the
// record; once it reads again, the next start completes with the mod's library in place.
TEST_F(PlayFixture, AModRecordThatCannotBeReadMovesNothingAside) {
  Component addon;
  addon.id = "x";
  addon.inject = "X.dll";
  catalogue().components = {addon};
  test::write_file(game / "Obryn_DLLs/X.dll", "the mod's");
  State mod;
  mod.version = "1";
  mod.files = {{"Obryn_DLLs/X.dll", 9, 0, std::string(64, 'a')}};
  ASSERT_TRUE(write_state(game_target(game), mod));
  const fs::path record = state_path(game_target(game));
  const std::string whole = test::read_file(record);
  test::write_file(record, whole.substr(0, whole.size() / 2));
  Settings s;
  s.components["x"] = false;

  auto answer = play(make(s));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().text.find("state.json"), std::string::npos) << answer.error().text;
  EXPECT_EQ(test::read_file(game / "Obryn_DLLs/X.dll"), "the mod's");
  EXPECT_EQ(moved_aside(game, "Obryn_DLLs/X.dll"), "");

  test::write_file(record, whole);
  answer = play(make(s));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(test::read_file(game / "Obryn_DLLs/X.dll"), "the mod's");
}

// Play decides what to delete and put back from the records and listings: the mod's record cut
// short, or each listing and record read failing in turn (the k-th, as EMFILE and as EIO), either
// stops the start naming what could not be read, or names the add-on left in place, or ends
// exact, never past a record it could not read; the player's library copy, the mod's own file beside its library and the player's file
// under a dropped add-on are never lost; with the fault gone the next start ends exact.
TEST_F(PlayFixture, EachFailedReadOfTheGuardLosesNoFile) {
  const auto make_folder = [&] {
    fs::remove_all(game / "Obryn_DLLs");
    fs::remove_all(game / "GameAssets");
    fs::remove_all(game / ".obryn_launcher");
    fs::remove_all(game / ".obryn_cache");
    Component tuning;
    tuning.id = "tuning";
    tuning.inject = "Tuning.dll";
    tuning.default_ = true;
    catalogue().components = {tuning};
    test::write_file(game / "Obryn_DLLs/Tuning.dll", "the mod's library");
    test::write_file(game / "Obryn_DLLs/Tuning.dll.config", "the mod's settings");
    test::write_file(game / "Obryn_DLLs/Tuning.dll.mine", "the player's copy");
    State mod;
    mod.version = "1";
    mod.files = {{"Obryn_DLLs/Tuning.dll", 17, 0, test::recorded_digest(game / "Obryn_DLLs/Tuning.dll", "")},
                 {"Obryn_DLLs/Tuning.dll.config", 18, 0, test::recorded_digest(game / "Obryn_DLLs/Tuning.dll.config", "")}};
    ASSERT_TRUE(write_state(game_target(game), mod));
    // An add-on the catalogue dropped, over the player's file.
    test::write_file(game / "GameAssets/ui.sga", "retired's");
    test::write_file(game / ".obryn_launcher/backup/retired/GameAssets/ui.sga", "the player's ui");
    State retired;
    retired.version = "1";
    retired.files = {{"GameAssets/ui.sga", 9, 0, test::recorded_digest(game / "GameAssets/ui.sga", "")}};
    ASSERT_TRUE(write_state(*component_target(game, "retired"), retired));
  };
  const auto kept = [&](const std::string& what) {
    EXPECT_EQ(test::read_file(game / "Obryn_DLLs/Tuning.dll.mine"), "the player's copy") << what;
    EXPECT_EQ(test::read_file(game / "Obryn_DLLs/Tuning.dll.config"), "the mod's settings") << what;
    EXPECT_TRUE(test::somewhere_below(game, "the player's ui")) << what;
  };
  const auto exact = [&](const Answer& answer, const std::string& what) {
    ASSERT_TRUE(answer) << what << ": " << answer.error();
    EXPECT_FALSE(answer->contains("stuck")) << what;
    kept(what);
    EXPECT_EQ(test::read_file(game / "GameAssets/ui.sga"), "the player's ui") << what;
    EXPECT_FALSE(fs::exists(game / ".obryn_launcher/component-retired.json")) << what;
  };
  Settings s;
  s.components["tuning"] = true;
  {
    make_folder();
    const fs::path record = state_path(game_target(game));
    const std::string whole = test::read_file(record);
    test::write_file(record, whole.substr(0, whole.size() / 2));
    auto answer = play(make(s));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().text.find(".obryn_launcher/state.json"), std::string::npos) << answer.error().text;
    kept("cut short");
    EXPECT_EQ(test::read_file(game / "GameAssets/ui.sga"), "retired's");
  }
  make_folder();
  disk.reset_counts();
  exact(play(make(s)), "no fault");
  const int reads = disk.calls(test::kDiskReads);
  ASSERT_GT(reads, 0);
  test::each_failed_call(test::kDiskReads, reads, {EMFILE, EIO}, [&](const std::string& what, const test::NthCall& fault) {
    make_folder();
    fs::remove(config_dir() / "community.log");
    disk.refuse = fault.refusal();
    auto answer = play(make(s));
    ASSERT_FALSE(fault.path().empty()) << what;
    if (!answer) {
      EXPECT_TRUE(test::names_the_read(answer.error().text, game, fault.path())) << what << ": " << answer.error().text;
      kept(what);
    } else if (answer->contains("stuck")) {
      EXPECT_EQ(answer->at("stuck"), nlohmann::json::array({"retired"})) << what;
      kept(what);
    } else {
      // A record whose read failed is never passed as read: the start stops or the add-on it
      // is for is said as stuck.
      EXPECT_FALSE(fault.path().ends_with(".json")) << what << ": " << fault.path() << " failed unsaid";
      exact(answer, what);
    }
    disk.refuse = nullptr;
    exact(play(make(s)), what);
  });
}

// An add-on that cannot be taken out (its backups folder does not open) is named, and the add-on
// keeps the player's copy: the start fails naming the folder, since what the add-ons keep cannot
// be told without it; once the folder opens again the next start takes the add-on out and the
// player's file is back.
TEST_F(PlayFixture, AnAddonThatCannotBeTakenOutIsNamedAndTheNextStartCompletesIt) {
  const Settings s = switched_off_over_players_file(".obryn_launcher/backup.real");
  fs::create_directory_symlink(game / ".obryn_launcher/backup.real", game / ".obryn_launcher/backup");

  auto answer = play(make(s));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Disk: .obryn_launcher/backup: cannot be read: Not a directory");
  EXPECT_EQ(test::read_file(game / ".obryn_launcher/backup.real/x/Obryn_DLLs/mine.ini"), "the player's");
  EXPECT_TRUE(fs::exists(game / ".obryn_launcher/component-x.json"));

  fs::remove(game / ".obryn_launcher/backup");
  fs::rename(game / ".obryn_launcher/backup.real", game / ".obryn_launcher/backup");
  answer = play(make(s));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->contains("stuck"));
  EXPECT_EQ(test::read_file(game / "Obryn_DLLs/mine.ini"), "the player's");
  EXPECT_FALSE(fs::exists(game / ".obryn_launcher/backup/x"));
}

// The take-out of a switched-off add-on copies the player's file back and flushes it, however
// large: the window's calls are answered all the while, and Play answers once it is back.
TEST_F(PlayFixture, TheLoopAnswersWhileATakeOutCopiesThePlayersFileBack) {
  auto app = make(switched_off_over_players_file(".obryn_launcher/backup"));
  test::HeldWrite held(disk);

  auto reply = press_play(app);
  ASSERT_TRUE(held.wait_held()) << "the take-out wrote nothing";
  const bool loop_free = loop->run([&] {
    EXPECT_TRUE(test::call(app, "get_status").answer);
    EXPECT_FALSE(reply->settled());
  }, 60);
  held.open();
  EXPECT_TRUE(loop_free) << "the loop waited for the take-out";
  ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(reply->answer()) << reply->failure().value_or("");
  EXPECT_EQ(test::read_file(game / "Obryn_DLLs/mine.ini"), "the player's");
}

TEST_F(PlayFixture, LoaderNeedsBothFiles) {
  test::write_file(game / "winmm.dll", "x");
  EXPECT_EQ(play(make())->at("loader"), false);
  // A loader install in working order: the folder holds its library.
  test::write_file(game / "quellkit/quell.dll", "x");
  EXPECT_EQ(play(make())->dump(), R"({"loader":true,"off":[]})");
}

TEST_F(PlayFixture, KeyBindingsAreRebuiltAfterAGamePatch) {
  const fs::path keys = test::make_key_settings(home);
  const std::string defaults = "a = \"A\"\nb = \"B\"\n";
  Settings s;
  s.hotkeys[":a"] = "Q";
  const auto now = fs::file_time_type::clock::now();
  struct Row {
    std::string what;
    bool has_bindings;
    std::optional<int> own_age;  // seconds before _keydefaults.lua; none: no keydefaults.lua
    bool rebuilt;
  };
  const std::vector<Row> rows = {
      {"no keydefaults.lua yet", true, std::nullopt, true},
      {"older than the game's defaults", true, 60, true},
      {"newer than the game's defaults", true, -60, false},
      {"no bindings of the player", false, 60, false},
  };
  for (const auto& row : rows) {
    test::write_file(keys / "_keydefaults.lua", defaults);
    fs::last_write_time(keys / "_keydefaults.lua", now);
    fs::remove(keys / "keydefaults.lua");
    if (row.own_age) {
      test::write_file(keys / "keydefaults.lua", "old");
      fs::last_write_time(keys / "keydefaults.lua", now - std::chrono::seconds(*row.own_age));
    }
    ASSERT_TRUE(play(make(row.has_bindings ? s : Settings{}))) << row.what;
    const std::string own = fs::exists(keys / "keydefaults.lua") ? test::read_file(keys / "keydefaults.lua") : "";
    EXPECT_EQ(own.find("a = \"Q\"") != std::string::npos, row.rebuilt) << row.what << ": " << own;
  }
}

// Saves and resets pressed, then Play, through the dispatcher as the page presses them: the game
// starts with every binding pressed before Play, each of those presses is answered ok before the
// game starts, and a save or reset pressed once Play has started is refused as while the game
// runs.
TEST_F(PlayFixture, KeyWritesPressedBeforePlayReachTheGame) {
  const fs::path keys = test::make_key_settings(home);
  std::string defaults;
  for (int i = 0; i < 3000; ++i) defaults += "k" + std::to_string(i) + " = \"A\"\n";
  test::write_file(keys / "_keydefaults.lua", defaults);
  test::write_file(keys / "configuration.lua", test::hotkeys_fixture("configuration_grid.lua"));
  const std::string own = (keys / "keydefaults.lua").string();
  const std::string copy = (tools / "game_keys.lua").string();
  const fs::path gate = tools / "game_may_end";
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> ended_at_exit(
      &gate, [](const fs::path* g) { test::write_file(*g, ""); });
  // The stand-in game copies the key file as it starts, then runs until the test lets it end
  // (a minute at most).
  test::write_recorder(proton, rec,
                       "if [ -e '" + own + "' ]; then cp '" + own + "' '" + copy + ".part'; else : > '" + copy +
                           ".part'; fi; mv '" + copy + ".part' '" + copy + "'; i=0; while [ ! -e '" + gate.string() +
                           "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; exit 0");
  const auto game_started = [&] { return fs::exists(copy) || !test::records_of(rec, "proton", std::chrono::milliseconds(0)).empty(); };
  // Notes an answer ok that came once the game had started.
  struct Pressed : test::RecordingReply {
    explicit Pressed(std::function<bool()> started) : started(std::move(started)) {}
    void resolve(const nlohmann::json& answer) override {
      if (started()) late = true;
      RecordingReply::resolve(answer);
    }
    std::function<bool()> started;
    std::atomic<bool> late{false};
  };
  struct Press {
    std::string command;
    nlohmann::json args;
  };
  std::vector<Press> before_play;
  std::map<std::string, std::string> expected;  // the bindings the presses before Play leave
  for (int i = 0; i < 30; ++i) {
    if (i == 3 || i == 10) {
      before_play.push_back({"hotkeys_reset", nlohmann::json::object()});
      expected.clear();
      continue;
    }
    const std::string key = ":k" + std::to_string(i * 331 % 3000);
    const std::string text(1, "BCDEFGHIJ"[i % 9]);
    before_play.push_back({"hotkeys_save", {{"changes", {{key, text}}}}});
    expected[key] = text;
  }
  const std::vector<Press> after_play = {
      {"hotkeys_save", {{"changes", {{":k1", "Z"}}}}},
      {"hotkeys_reset", nlohmann::json::object()},
  };

  auto app = make();
  std::vector<std::shared_ptr<Pressed>> early, late;
  auto play_reply = std::make_shared<test::RecordingReply>();
  ASSERT_TRUE(loop->run(
      [&] {
        const auto press = [&](const Press& p, std::vector<std::shared_ptr<Pressed>>& into) {
          into.push_back(std::make_shared<Pressed>(game_started));
          Invocation call{p.command, p.args, into.back()};
          EXPECT_TRUE(invoke_dispatch(app, call)) << p.command;
        };
        for (const auto& p : before_play) press(p, early);
        Invocation play{"play", nlohmann::json::object(), play_reply};
        EXPECT_TRUE(invoke_dispatch(app, play));
        for (const auto& p : after_play) press(p, late);
      },
      120));

  ASSERT_TRUE(play_reply->wait(120));
  ASSERT_TRUE(play_reply->answer()) << play_reply->failure().value_or("");
  for (std::size_t i = 0; i < early.size(); ++i) {
    ASSERT_TRUE(early[i]->wait(120)) << i;
    EXPECT_TRUE(early[i]->answer()) << i << ": " << early[i]->failure().value_or("");
    EXPECT_FALSE(early[i]->late) << i << " answered ok after the game started";
  }
  for (std::size_t i = 0; i < late.size(); ++i) {
    ASSERT_TRUE(late[i]->wait(120)) << i;
    EXPECT_EQ(late[i]->failure(), std::string(kKeysBusyText)) << after_play[i].command;
  }
  ASSERT_TRUE(test::eventually([&] { return fs::exists(copy); }, std::chrono::seconds(120)));
  const std::string in_game = "\n" + test::read_file(copy);
  for (const auto& [key, text] : expected) {
    EXPECT_NE(in_game.find("\n" + key.substr(1) + " = \"" + text + "\""), std::string::npos) << key;
  }
  EXPECT_EQ(app->settings.copy().hotkeys, expected);
}

}  // namespace
}  // namespace obryn
