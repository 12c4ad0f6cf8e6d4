// The update job through the dispatcher, against a loopback mirror that serves signed
// manifests and blobs, on a throw-away game folder.
#include "app/update/update_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/reach/reach_registry.hpp"
#include "core/hash/sha256.hpp"
#include "core/proc/game_process.hpp"
#include "core/update/state.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FileSet;

// Monotonic time that moves only when the test moves it.
class HandClock : public Clock {
 public:
  // Wall time passes as usual; only steady_now is under the test's control, returning the stored
  // nanosecond count as a time point since the steady clock's epoch.
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  // Waiting on this clock returns at once, so steady time moves only when set is called.
  void sleep_for(std::chrono::milliseconds) const override {}
  void set(std::chrono::nanoseconds t) { ns_ = t.count(); }

 private:
  // Starts at 100 s, the same value as EmitProgress's t0, so a point one second earlier is still
  // after the steady epoch.
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(100s).count()};
};

// Also keeps the exact text of payloads sent with their declared key order.
class OrderedEvents : public test::RecordingEvents {
 public:
  // The dump of an ordered_json keeps the payload's declared key order, so texts() can be compared
  // as exact strings. The inner scope releases the lock before the payload is reparsed into plain
  // json and forwarded, so events() sees every ordered emit too.
  void emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(name + " " + payload.dump());
    }
    emit(name, json::parse(payload.dump()));
  }
  // Returns a copy taken under the lock, because the job's thread may still be emitting while the
  // test reads.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

using test::noise;

// The add-on tests expect Hud.dll to be appended to this InjectedFiles line, and the file to be
// given back as exactly this text on switch-off.
const std::string kConfig = "Name=Obryn\r\nInjectedFiles=Core.dll\r\n";
// Built once on first use; v2 copies it and changes only what the new version changes.
const FileSet& job_v1() {
  static const FileSet value = {
      {"Obryn.launchconfig", kConfig},
      {"Obryn.module", "[module]\nname=Obryn\nversion=1\n"},
      {"Obryn/data/main.sga", noise(150000, 1)},
  };
  return value;
}
// Against 1.0, this changes one file and adds one, which gives the "updated" count of 2 and the
// cost of 2.0 that the tests expect.
FileSet v2() {
  FileSet v = job_v1();
  v["Obryn.module"] = "[module]\nname=Obryn\nversion=2\n";
  v["Obryn/data/extra.sga"] = noise(1000, 2);
  return v;
}
const FileSet kHud = {
    {"Obryn_DLLs/Hud.dll", "hud library"},
    {"Obryn/ui/panel.txt", "hud panel"},
};

// On a fresh folder nothing is reused or cached, so a summary's "downloaded" equals this sum.
std::uint64_t total_size(const FileSet& files) {
  std::uint64_t n = 0;
  for (const auto& [p, b] : files) n += b.size();
  return n;
}

using test::channel;

// Each test runs against its own loopback mirror, its own throw-away game folder, and an App built
// by make().
struct UpdateJobTest : ::testing::Test {
  test::LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  test::FakeServices fakes;
  std::shared_ptr<OrderedEvents> events = std::make_shared<OrderedEvents>();
  std::shared_ptr<HandClock> hand_clock;  // set before make() for a frozen clock
  LauncherConfig catalogue;
  std::shared_ptr<App> app;

  // Publishes three versions on the mirror. Channel main is the default at 1.0 and beta is at 2.0.
  // The catalogue also carries one add-on, hud, with a single option.
  void SetUp() override {
    // Nothing in these tests may probe the local network.
    fakes.process->lan_sharing->store(false);
    // Without this, a settings file left by an earlier test would leak into this test's App.
    fs::remove(config_dir_settings());
    game.file("DOW2.exe", "game");
    publisher.publish("1.0", job_v1());
    publisher.publish("2.0", v2());
    publisher.publish("hud-1", kHud);
    catalogue.channels = {channel("main", "1.0", true), channel("beta", "2.0", false)};
    Component hud;
    hud.id = "hud";
    hud.version = "hud-1";
    hud.inject = "Hud.dll";
    ComponentOption scale;
    scale.id = "scale";
    scale.ini = "Obryn_DLLs/Hud.ini";
    scale.section = "Hud";
    scale.key = "Scale";
    // When the option is on, Scale is written as "2"; the add-on test expects exactly Scale=2 in
    // Hud.ini.
    scale.on = "2";
    hud.options = {scale};
    catalogue.components = {hud};
  }
  // This is the settings file that SetUp and RefusalsInTheirOrder delete, located under
  // XDG_CONFIG_HOME, which the test environment must set.
  static fs::path config_dir_settings() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "ObrynLauncher" / "settings.json";
  }

  // Passing with_catalogue=false gives the App a null config, modelling no answer from the update
  // server yet. Passing with_game=false leaves game_dir unset. The loopback server is always added
  // as a mirror. Each call replaces app.
  std::shared_ptr<App> make(bool with_catalogue = true, bool with_game = true) {
    Settings s;
    if (with_game) s.game_dir = game.path().string();
    s.extra_mirror = server.base_url();
    AppServices services = fakes.services();
    services.events = events;
    // Only a test that assigned hand_clock before make() gets the frozen clock; otherwise the
    // fakes' clock is used.
    if (hand_clock) services.clock = hand_clock;
    std::shared_ptr<const LauncherConfig> config;
    if (with_catalogue) config = std::make_shared<const LauncherConfig>(catalogue);
    app = std::make_shared<App>(s, config, std::vector<json>{}, false, services);
    return app;
  }
  // Tests edit the catalogue member and then call this, so later jobs see a new channel version.
  void set_catalogue() { app->config.set(std::make_shared<const LauncherConfig>(catalogue)); }

  std::size_t done_count() const {
    std::size_t n = 0;
    for (const auto& [name, payload] : events->events()) n += name == "update_done";
    return n;
  }
  json last_done() const {
    json out;
    for (const auto& [name, payload] : events->events())
      if (name == "update_done") out = payload;
    return out;
  }
  // Polls for up to five minutes until a new update_done arrives. It then checks that exactly one
  // was added since `before`, and returns the latest payload.
  json wait_done(std::size_t before) const {
    test::eventually([&] { return done_count() != before; }, std::chrono::minutes(5));
    EXPECT_EQ(done_count(), before + 1) << "no update_done";
    return last_done();
  }
  // Runs a command that starts a job and waits for the job's outcome.
  json run(const std::string& command, json args) {
    // The count is taken before the call, so an update_done from a job that finishes very quickly
    // is still counted as new.
    std::size_t before = done_count();
    auto r = test::call(app, command, std::move(args));
    EXPECT_TRUE(r.answer) << r.failure.value_or("");
    if (!r.answer) return json();
    // A starting command answers null at once; the job's outcome arrives only later, as an
    // update_done event.
    EXPECT_EQ(*r.answer, nullptr);
    return wait_done(before);
  }
  // A null components_only leaves the componentsOnly key out of the arguments altogether.
  json update(bool repair = false, json components_only = nullptr) {
    json args{{"repair", repair}};
    if (!components_only.is_null()) args["componentsOnly"] = components_only;
    return run("start_update", args);
  }
  json status() { return test::call(app, "get_status").answer.value_or(json()); }

  // Calling .value() makes a missing or unreadable state file fail the test, instead of returning
  // an empty state.
  State state() const { return read_state_checked(game_target(game.path())).value(); }
  std::optional<StateFile> recorded(const std::string& path) const {
    for (const auto& f : state().files)
      if (f.path == path) return f;
    return std::nullopt;
  }
  std::vector<std::string> net_lines() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events->events())
      if (name == "net") out.push_back(payload.get<std::string>());
    return out;
  }
};

// The expected update_done payload for a success in which nothing came from the cache or the LAN
// and nothing was reused.
json summary(std::uint64_t updated, std::uint64_t removed, std::uint64_t downloaded) {
  return json{{"ok", true},
              {"summary",
               {{"downloaded", downloaded},
                {"from_cache", 0},
                {"from_lan", 0},
                {"removed", removed},
                {"reused", 0},
                {"updated", updated}}}};
}

TEST_F(UpdateJobTest, FirstInstallThenStatusAndCosts) {
  make();
  // A leftover error, so the test can check that a successful job leaves last_error empty.
  app->last_error.set("Network: left by an earlier job");

  json done = update();

  // All three files of 1.0 are counted as updated, and every byte of them is counted as
  // downloaded.
  EXPECT_EQ(done, summary(3, 0, total_size(job_v1())));
  for (const auto& [path, bytes] : job_v1()) EXPECT_EQ(game.read(path), bytes) << path;
  EXPECT_EQ(state().version, "1.0");
  EXPECT_EQ(state().channel, "main");
  const std::string host = net::mirror_host(server.base_url());
  auto lines = net_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "start");
  // The second net line names the loopback mirror's host, in the tab-separated form the job emits.
  EXPECT_EQ(lines[1], "try\t" + host + "\t1\t5");
  EXPECT_EQ(app->settings.copy().last_mirror, server.base_url());

  json s = status();
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["last_error"], "");
  EXPECT_EQ(s["installed_version"], "1.0");
  EXPECT_EQ(s["installed_channel"], "main");
  // 2.0 changes the module file (one chunk) and adds a file.
  const std::uint64_t to_v2 = v2()["Obryn.module"].size() + v2()["Obryn/data/extra.sga"].size();
  EXPECT_EQ(s["costs"], (json{{"1.0", 0}, {"2.0", to_v2}}));
}

// The first install's count is every file it placed, the add-ons' with the mod's; a job that
// changed nothing counts nothing.
TEST_F(UpdateJobTest, TheSummaryCountsTheAddonFilesAJobPlaces) {
  // Marking hud as a default add-on makes a full install place its files as well.
  catalogue.components[0].default_ = true;
  make();
  EXPECT_EQ(update(), summary(job_v1().size() + kHud.size(), 0, total_size(job_v1()) + total_size(kHud)));
  EXPECT_EQ(game.read("Obryn_DLLs/Hud.dll"), kHud.at("Obryn_DLLs/Hud.dll"));
  // A second run finds every file matching, so all counts are zero.
  EXPECT_EQ(update(), summary(0, 0, 0));
}

TEST_F(UpdateJobTest, UpdateToANewVersionRemovesStaleFilesAndRepairFixesADamagedOne) {
  make();
  ASSERT_EQ(update()["ok"], true);
  game.file("Obryn/old.txt", "stale");
  auto st = state();
  // A hand-made record for a file that 2.0's manifest lacks, so the update counts one removal. Its
  // size is 5, the length of "stale".
  st.files.push_back(StateFile{"Obryn/old.txt", 5, 0, hex_lower(sha256(std::string("stale")))});
  ASSERT_TRUE(write_state(game_target(game.path()), st));

  catalogue.channels[0].version = "2.0";
  set_catalogue();
  json done = update();
  EXPECT_EQ(done["ok"], true);
  // The two updated files are the changed module file and the new extra.sga.
  EXPECT_EQ(done["summary"]["updated"], 2);
  EXPECT_EQ(done["summary"]["removed"], 1);
  for (const auto& [path, bytes] : v2()) EXPECT_EQ(game.read(path), bytes) << path;
  EXPECT_FALSE(game.has("Obryn/old.txt"));
  EXPECT_EQ(state().version, "2.0");
  // Once 2.0 is installed, its cost falls to zero.
  EXPECT_EQ(app->costs.copy().at("2.0"), 0u);

  // Same size, same time: only a repair reads the file and sees the damage.
  const fs::path main_sga = game / "Obryn/data/main.sga";
  // Keeping the file's modification time lets the damaged copy keep the same size and time, so a
  // normal run has no reason to read it.
  const auto when = fs::last_write_time(main_sga);
  std::string damaged = job_v1().at("Obryn/data/main.sga");
  // Flipping bits changes one byte but leaves the size at 150000.
  damaged[1000] ^= 0x55;
  game.file("Obryn/data/main.sga", damaged);
  fs::last_write_time(main_sga, when);
  EXPECT_EQ(update()["summary"]["updated"], 0);
  EXPECT_EQ(game.read("Obryn/data/main.sga"), damaged);
  // A repair reads the file's content, so it sees the damage and fetches the file again.
  json repaired = update(true);
  EXPECT_EQ(repaired["summary"]["updated"], 1);
  EXPECT_EQ(game.read("Obryn/data/main.sga"), job_v1().at("Obryn/data/main.sga"));
}

TEST_F(UpdateJobTest, SwitchingChannelsRemembersWhereItCameFrom) {
  make();
  ASSERT_EQ(update()["ok"], true);

  json done = run("switch_to", {{"id", "beta"}});
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(state().version, "2.0");
  EXPECT_EQ(state().channel, "beta");
  Settings s = app->settings.copy();
  EXPECT_EQ(s.channel, "beta");
  // The channel the job came from is kept, so the user can switch back to it.
  EXPECT_EQ(s.prev_channel, "main");
  EXPECT_EQ(status()["prev_channel"], "main");

  // To the channel already installed: the way back stays as it was.
  ASSERT_EQ(run("switch_to", {{"id", "beta"}})["ok"], true);
  // Switching to beta while beta is installed must not overwrite prev_channel with beta.
  EXPECT_EQ(app->settings.copy().prev_channel, "main");
}

TEST_F(UpdateJobTest, SwitchingBeforeAnythingIsInstalledLeavesNoWayBack) {
  make();
  ASSERT_EQ(run("switch_to", {{"id", "beta"}})["ok"], true);
  // Nothing was installed before the switch, so there is no channel to go back to.
  EXPECT_EQ(app->settings.copy().prev_channel, std::nullopt);
  EXPECT_EQ(state().version, "2.0");
}

TEST_F(UpdateJobTest, AddonOnThenOffKeepsAndRestoresWhatItOverwrote) {
  make();
  ASSERT_EQ(update()["ok"], true);
  // A player's file at a path the add-on writes over; the add-on's backup must keep it.
  game.file("Obryn/ui/panel.txt", "original panel");
  // A copy left by a run cut before the add-on's record stands for no file the add-on wrote
  // over: the file standing there now is what the backup keeps.
  const std::string older = ".obryn_launcher/backup/hud/Obryn_DLLs/Hud.dll";
  game.file("Obryn_DLLs/Hud.dll", "hand-installed");
  game.file(older, "stale copy");
  // The option is turned on before the add-on is enabled, so its first install already writes
  // Scale.
  app->settings.with([](Settings& st) { st.comp_options["hud.scale"] = true; });
  // set_component only records the choice and answers null; the job that follows does the
  // installing.
  ASSERT_EQ(test::call(app, "set_component", {{"id", "hud"}, {"on", true}}).answer, json(nullptr));
  EXPECT_EQ(app->settings.copy().components.at("hud"), true);
  // Runs with componentsOnly, so only the add-ons are processed.
  json done = update(false, true);

  // The switch-on counts the add-on's files it placed and what it downloaded for them.
  EXPECT_EQ(done, summary(kHud.size(), 0, total_size(kHud)));
  // The user's options reach the freshly installed add-on.
  EXPECT_EQ(game.read("Obryn_DLLs/Hud.ini"), "[Hud]\r\nScale=2\r\n");
  for (const auto& [path, bytes] : kHud) EXPECT_EQ(game.read(path), bytes) << path;
  EXPECT_EQ(game.read(".obryn_launcher/backup/hud/Obryn/ui/panel.txt"), "original panel");
  // The stale copy in the backup is replaced by the hand-installed library that was actually
  // standing at that path.
  EXPECT_EQ(game.read(older), "hand-installed");
  // Hud.dll is appended after a comma and a space.
  const std::string injected = "Name=Obryn\r\nInjectedFiles=Core.dll, Hud.dll\r\n";
  EXPECT_EQ(game.read("Obryn.launchconfig"), injected);
  // The edited file is re-recorded with its new size and time (the manifest's digest stays).
  auto expect_rerecorded = [&] {
    auto rec = recorded("Obryn.launchconfig");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->sha, hex_lower(sha256(kConfig)));
    auto meta = file_size_mtime(game / "Obryn.launchconfig");
    ASSERT_TRUE(meta);
    EXPECT_EQ(rec->size, meta->size);
    EXPECT_EQ(rec->mtime, meta->mtime);
  };
  expect_rerecorded();
  // The add-on keeps its own state file, which records hud-1.
  EXPECT_EQ(read_state_checked(*component_target(game.path(), "hud")).value().version, "hud-1");
  // After the mod's next run the library is still injected.
  ASSERT_EQ(update()["ok"], true);
  EXPECT_EQ(game.read("Obryn.launchconfig"), injected);

  ASSERT_TRUE(test::call(app, "set_component", {{"id", "hud"}, {"on", false}}).answer);
  // The switch-off counts the files it took out: one deleted or given back for each.
  EXPECT_EQ(update(false, true), summary(0, kHud.size(), 0));
  EXPECT_EQ(game.read("Obryn/ui/panel.txt"), "original panel");
  EXPECT_EQ(game.read("Obryn_DLLs/Hud.dll"), "hand-installed");
  EXPECT_FALSE(game.has(".obryn_launcher/backup/hud"));
  EXPECT_FALSE(game.has(".obryn_launcher/component-hud.json"));
  // Taking Hud.dll back out of the list restores the exact original text, line endings included.
  EXPECT_EQ(game.read("Obryn.launchconfig"), kConfig);
  expect_rerecorded();
}

TEST_F(UpdateJobTest, LobbyTallySettingsAreNormalisedAfterItsRunAndAFailureEndsTheJob) {
  publisher.publish("lt-1", {{"Obryn_DLLs/LobbyTally.dll", "lt"}});
  Component lt;
  lt.id = "lobbytally";
  lt.version = "lt-1";
  lt.default_ = true;
  catalogue.components = {lt};
  make();
  // A settings file already in place before the add-on's first run; the job normalises it
  // afterwards.
  game.file("Obryn_DLLs/LobbyTally.ini", "[Guard]\nA=1\n[Main]\nB=2 !filter\nC=3\n");

  ASSERT_EQ(update()["ok"], true);
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.dll"), "lt");
  // The [Guard] section and the line holding !filter are gone, and the [LobbyTally] section is
  // placed first. Every line now ends in \r\n.
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.ini"), "[LobbyTally]\r\nShowRatingInName=1\r\n[Main]\r\nC=3\r\n");

  // A settings file that cannot be read ends the job after the add-on's run.
  fs::remove(game / "Obryn_DLLs/LobbyTally.ini");
  // A folder at the file's path makes the settings file impossible to read.
  game.folder("Obryn_DLLs/LobbyTally.ini");
  json done = update();
  EXPECT_EQ(done["ok"], false);
  // A failure is not a cancel: the error carries the "Disk: " prefix and becomes last_error.
  EXPECT_EQ(done["cancelled"], false);
  const std::string error = done["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Disk: ")) << error;
  EXPECT_EQ(status()["last_error"], error);
}

TEST_F(UpdateJobTest, AnUnusableInjectedListEndsTheJobAsADiskError) {
  make();
  ASSERT_EQ(update()["ok"], true);
  // A second launchconfig in the folder, whose InjectedFiles value the job cannot use when it adds
  // Hud.dll.
  game.file("Broken.launchconfig", std::string("InjectedFiles=\xff\n"));
  ASSERT_TRUE(test::call(app, "set_component", {{"id", "hud"}, {"on", true}}).answer);
  json done = update(false, true);
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_TRUE(done["error"].get<std::string>().starts_with("Disk: ")) << done;
}

TEST_F(UpdateJobTest, ComponentsOnlyWithNothingInstalledTouchesNothing) {
  catalogue.components[0].default_ = true;
  make();
  json done = update(false, true);
  EXPECT_EQ(done, summary(0, 0, 0));
  EXPECT_FALSE(game.has("Obryn_DLLs/Hud.dll"));
  // With nothing installed, a components-only run does not even fetch the add-on's manifest.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/hud-1.manifest");
}

TEST_F(UpdateJobTest, NoChannelsIsABadVersion) {
  catalogue.channels.clear();
  make();
  json done = update();
  // No channels leaves no version to install, so the job reports a failure of kind "other".
  EXPECT_EQ(done, (json{{"cancelled", false},
                        {"error", "bad version id"},
                        {"failure", {{"kind", "other"}, {"text", "bad version id"}}},
                        {"ok", false}}));
  json s = status();
  EXPECT_EQ(s["last_error"], "bad version id");
  EXPECT_EQ(s["busy"], false);
  // Without channels there are no costs to work out.
  EXPECT_EQ(s["costs"], json::object());
  // The next accepted start empties the error again.
  catalogue.channels = {channel("main", "1.0", true)};
  set_catalogue();
  std::size_t before = done_count();
  // last_error is emptied as soon as the start is accepted, before the job ends. The wait that
  // follows keeps the job from outliving the test.
  ASSERT_TRUE(test::call(app, "start_update", {{"repair", false}}).answer);
  EXPECT_EQ(app->last_error.copy(), "");
  wait_done(before);
}

TEST_F(UpdateJobTest, CancelDuringADownload) {
  const std::string blob = job_v1().at("Obryn/data/main.sga");
  const std::string path = "/blobs/" + hex_lower(sha256(blob));
  // The blob is answered with 206 and the whole body after three seconds, ignoring any Range. The
  // job is therefore still inside this download when the cancel arrives.
  server.route(path, [blob](const test::RecordedRequest&) {
    test::Answer a = test::Answer::status_only(206, blob);
    a.with_header("Content-Range", "bytes 0-" + std::to_string(blob.size() - 1) + "/" +
                                       std::to_string(blob.size()));
    a.honour_range = false;
    return a.after(3s);
  });
  make();
  // Looks in the reach registry's mirror records for this server marked "lost".
  auto lost = [&] {
    for (const auto& p : app->services.process->reach->records(kMirrorSlot).list)
      if (p.base == server.base_url() && p.err == "lost") return true;
    return false;
  };
  const bool lost_before = lost();  // a port of an earlier test may come back
  std::size_t before = done_count();
  ASSERT_TRUE(test::call(app, "start_update", {{"repair", false}}).answer);
  ASSERT_TRUE(test::eventually([&] { return !server.requests_to(path).empty(); }));
  // A bogus entry, so the test can check that the costs are computed again after the cancel.
  app->costs.set({{"stale", 1}});
  EXPECT_EQ(test::call(app, "cancel_update").answer, json(nullptr));

  json done = wait_done(before);
  // A cancel carries no "failure" object.
  EXPECT_EQ(done, (json{{"cancelled", true}, {"error", "Cancelled"}, {"ok", false}}));
  EXPECT_EQ(status()["last_error"], "Cancelled");
  EXPECT_FALSE(app->busy.load());
  EXPECT_EQ(state().version, "");
  // The costs are worked out again; the mirror is not blamed for the user's cancel.
  EXPECT_FALSE(app->costs.copy().contains("stale"));
  EXPECT_EQ(app->costs.copy().count("1.0"), 1u);
  if (!lost_before) EXPECT_FALSE(lost());
  // The mirror is remembered only after a success.
  EXPECT_EQ(app->settings.copy().last_mirror, "");
}

TEST_F(UpdateJobTest, AFailingPreferredMirrorIsReportedLostUnlessTheUserCancelled) {
  // Listed first, so the job tries it first and then falls back to the working server.
  test::LoopbackServer empty;  // answers 404 to everything
  make();
  for (bool cancel : {false, true}) {
    std::vector<std::string> lost;
    // The job is built directly, without the dispatcher; mark_lost collects the bases the job
    // blames.
    UpdateJob job{
        .settings = app->settings.copy(),
        .catalogue = catalogue,
        .target = game_target(game.path()),
        .mirrors = net::make_mirror_list(std::vector<std::string>{empty.base_url(), server.base_url()}),
        .target_version = "1.0",
        .channel = "main",
        .game_folder = game.path(),
        .app = app,
        .mark_lost = [&](const std::string& base) { lost.push_back(base); },
    };
    // The cancel flag is already set before the job starts.
    job.mirrors.cancel->store(cancel);
    // Sets busy the way the dispatcher would, since the job itself must clear it.
    app->busy = true;
    // update_job runs on this thread and returns when the job is over.
    update_job(std::move(job));
    EXPECT_FALSE(app->busy.load());
    EXPECT_EQ(last_done()["ok"], !cancel);
    EXPECT_EQ(lost, cancel ? std::vector<std::string>{} : std::vector<std::string>{empty.base_url()});
    // The mirror that served is remembered after a success only.
    EXPECT_EQ(app->settings.copy().last_mirror, server.base_url());
  }
}

TEST_F(UpdateJobTest, RefusalsInTheirOrder) {
  struct Row {
    const char* what;
    bool game_running, busy, catalogue, game_dir;
    const char* command;
    json args;
    std::string text;
    bool busy_after;
    std::optional<std::string> channel_after;
  };
  const std::string running(kGameBusyText);
  // The order of refusals is: a running game first, then a running job, then a missing catalogue,
  // then a missing game folder. Only a switch that is refused for the missing catalogue still
  // records the chosen channel.
  const std::vector<Row> rows = {
      {"game runs, job runs", true, true, true, true, "start_update", {{"repair", false}}, running, true, {}},
      {"game runs", true, false, true, true, "start_update", {{"repair", true}}, running, false, {}},
      {"job runs", false, true, true, true, "start_update", {{"repair", false}}, "already running", true, {}},
      {"no catalogue, no game", false, false, false, false, "start_update", {{"repair", false}},
       "no connection to the update server yet", false, {}},
      {"no game", false, false, true, false, "start_update", {{"repair", false}, {"componentsOnly", true}},
       "game folder not found", false, {}},
      {"switch while a job runs", true, true, true, true, "switch_to", {{"id", "beta"}}, "already running", true, {}},
      {"switch while the game runs", true, false, true, true, "switch_to", {{"id", "beta"}}, running, false, {}},
      {"switch without catalogue", false, false, false, true, "switch_to", {{"id", "beta"}},
       "no connection to the update server yet", false, "beta"},
      {"add-on while the game runs", true, false, true, true, "set_component", {{"id", "hud"}, {"on", true}},
       running, false, {}},
  };
  for (const auto& row : rows) {
    // Each row starts from default settings and a new App.
    fs::remove(config_dir_settings());
    make(row.catalogue, row.game_dir);
    app->game_running = row.game_running;
    app->busy = row.busy;
    auto r = test::call(app, row.command, row.args);
    EXPECT_EQ(r.failure, row.text) << row.what;
    EXPECT_EQ(app->busy.load(), row.busy_after) << row.what;
    EXPECT_EQ(app->settings.copy().channel, row.channel_after) << row.what;
    // No row, not even the refused set_component, records an add-on choice.
    EXPECT_TRUE(app->settings.copy().components.empty()) << row.what;
    // A refusal leaves no cancel handle behind.
    EXPECT_EQ(app->update_cancel.copy(), nullptr) << row.what;
  }
  // None of the refused commands started a job.
  EXPECT_EQ(done_count(), 0u);
  // Nothing to cancel is no failure.
  EXPECT_EQ(test::call(app, "cancel_update").answer, json(nullptr));
}

TEST_F(UpdateJobTest, ProgressIsThrottledButEveryNewPhaseGetsThrough) {
  hand_clock = std::make_shared<HandClock>();  // frozen: only the first report of each phase and each "done" pass
  catalogue.components[0].default_ = true;
  make();
  ASSERT_EQ(update()["ok"], true);
  const std::string host = net::mirror_host(server.base_url());
  std::vector<std::string> progress;
  // Strips the leading "progress " (nine characters), keeping the payload text in its key order.
  for (const auto& t : events->texts())
    if (t.starts_with("progress ")) progress.push_back(t.substr(9));
  // There are two runs, the mod's and then the add-on's. Each run sends its first "checking", its
  // first "downloading" and its "done" report.
  const auto v1 = std::to_string(total_size(job_v1()));
  const auto hud = std::to_string(total_size(kHud));
  EXPECT_EQ(progress,
            (std::vector<std::string>{
                R"({"phase":"checking","file":"Obryn.launchconfig","files_done":0,"files_total":3,"bytes_done":0,"bytes_total":)" +
                    v1 + R"(,"downloaded":0,"reused":0,"from_cache":0,"mirror":")" + host + R"("})",
                R"({"phase":"downloading","file":"Obryn.launchconfig","files_done":0,"files_total":3,"bytes_done":0,"bytes_total":)" +
                    v1 + R"(,"downloaded":0,"reused":0,"from_cache":0,"mirror":")" + host + R"("})",
                R"({"phase":"done","file":"","files_done":3,"files_total":3,"bytes_done":)" + v1 +
                    R"(,"bytes_total":)" + v1 + R"(,"downloaded":)" + v1 + R"(,"reused":0,"from_cache":0,"mirror":")" +
                    host + R"("})",
                R"({"phase":"checking","file":"Obryn/ui/panel.txt","files_done":0,"files_total":2,"bytes_done":0,"bytes_total":)" +
                    hud + R"(,"downloaded":0,"reused":0,"from_cache":0,"mirror":")" + host + R"("})",
                R"({"phase":"downloading","file":"Obryn/ui/panel.txt","files_done":0,"files_total":2,"bytes_done":0,"bytes_total":)" +
                    hud + R"(,"downloaded":0,"reused":0,"from_cache":0,"mirror":")" + host + R"("})",
                R"({"phase":"done","file":"","files_done":2,"files_total":2,"bytes_done":)" + hud +
                    R"(,"bytes_total":)" + hud + R"(,"downloaded":)" + hud + R"(,"reused":0,"from_cache":0,"mirror":")" +
                    host + R"("})",
            }));
}

// The throttle of one job on a clock the test moves, from a start at t0.
struct EmitProgress : ::testing::Test {
  test::FakeServices fakes;
  std::shared_ptr<OrderedEvents> events = std::make_shared<OrderedEvents>();
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  std::unique_ptr<App> app;
  // Equal to HandClock's starting value.
  const std::chrono::nanoseconds t0 = 100s;
  // Carries the time and phase of the last report sent, from one emit_progress call to the next.
  ProgressThrottle throttle;

  void SetUp() override {
    AppServices services = fakes.services();
    services.events = events;
    services.clock = clock;
    // An App with default settings and no catalogue is enough to emit reports.
    app = std::make_unique<App>(Settings{}, nullptr, std::vector<nlohmann::json>{}, false, services);
    clock->set(t0);
    throttle.last_sent = clock->steady_now() - 1s;  // the first report always goes out
  }
};

TEST_F(EmitProgress, DropsReportsUpTo120msAfterTheLastSentOneOfTheSamePhase) {
  struct Step {
    std::chrono::nanoseconds at;
    const char* phase;
    bool sent;
  };
  // Example: the first "downloading" report at 60 ms is sent. The one at 180 ms, exactly 120 ms
  // later, is dropped, and the one 1 ns after that is sent, so the gap must exceed 120 ms. A
  // "done" report is always sent, even twice in a row.
  const std::vector<Step> steps = {
      {t0, "checking", true},
      {t0 + 50ms, "checking", false},
      {t0 + 60ms, "downloading", true},  // a new phase, however soon
      {t0 + 100ms, "downloading", false},
      {t0 + 180ms, "downloading", false},
      {t0 + 180ms + 1ns, "downloading", true},
      {t0 + 180ms + 2ns, "done", true},
      {t0 + 180ms + 3ns, "done", true},
      {t0 + 180ms + 4ns, "checking", true},  // the next run's first report
      {t0 + 180ms + 5ns, "checking", false},
  };
  std::size_t sent = 0;
  for (const auto& s : steps) {
    clock->set(s.at);
    ProgressRecord r;
    r.phase = s.phase;
    emit_progress(throttle, *app, r);
    sent += s.sent;
    EXPECT_EQ(events->texts().size(), sent) << s.phase << " at " << s.at.count();
  }
  // A default ProgressRecord is serialised with every field, in this key order.
  EXPECT_EQ(events->texts().front(),
            R"(progress {"phase":"checking","file":"","files_done":0,"files_total":0,"bytes_done":0,"bytes_total":0,"downloaded":0,"reused":0,"from_cache":0,"mirror":""})");
}

// A range that takes seconds reports each piece as it arrives: the page gets one report per
// throttle interval all through it, the first of its phase at once and "done" at its end.
TEST_F(EmitProgress, ReportsInsideALongFetchGoOutAtTheThrottlesPace) {
  ProgressRecord r;
  r.phase = "checking";
  emit_progress(throttle, *app, r);
  // 3 s of pieces 40 ms apart, the first 10 ms after the last checking report.
  r.phase = "downloading";
  std::vector<std::uint64_t> sent_at_piece;
  // Piece k arrives at t0 + 10 ms + k·40 ms. Piece 0 starts a new phase and is sent. Piece 3 comes
  // exactly 120 ms after piece 0 and is dropped; piece 4 comes 160 ms after it and is sent.
  for (std::uint64_t piece = 0; piece < 75; ++piece) {
    clock->set(t0 + 10ms + piece * 40ms);
    r.bytes_done = piece;
    const std::size_t before = events->texts().size();
    emit_progress(throttle, *app, r);
    if (events->texts().size() > before) sent_at_piece.push_back(piece);
  }
  // One millisecond after the last piece; "done" goes out anyway.
  clock->set(t0 + 10ms + 74 * 40ms + 1ms);
  r.phase = "done";
  emit_progress(throttle, *app, r);

  // 40 ms pieces against a throttle that needs more than 120 ms: every fourth piece.
  std::vector<std::uint64_t> every_fourth;
  for (std::uint64_t piece = 0; piece < 75; piece += 4) every_fourth.push_back(piece);
  EXPECT_EQ(sent_at_piece, every_fourth);
  // The count is one "checking" report, 19 pieces (0, 4, …, 72) and one "done".
  EXPECT_EQ(events->texts().size(), 1 + every_fourth.size() + 1);
  EXPECT_TRUE(events->texts().back().starts_with(R"(progress {"phase":"done")"));
}

TEST(CacheLimit, FromCacheMbOrSixGiB) {
  Settings s;
  // The default is 6 × 1073741824 bytes.
  EXPECT_EQ(cache_limit_bytes(s), 6442450944u);
  s.cache_mb = 0;
  EXPECT_EQ(cache_limit_bytes(s), 0u);
  s.cache_mb = 100;
  // Example: 100 × 1048576 = 104857600.
  EXPECT_EQ(cache_limit_bytes(s), 104857600u);
  // The largest count that still fits in bytes, and the first that does not (which would
  // wrap to a tiny limit and empty the cache if multiplied blindly).
  s.cache_mb = UINT64_MAX / 1048576u;
  EXPECT_EQ(cache_limit_bytes(s), (UINT64_MAX / 1048576u) * 1048576u);
  s.cache_mb = UINT64_MAX / 1048576u + 1;
  // The result saturates at UINT64_MAX instead of wrapping.
  EXPECT_EQ(cache_limit_bytes(s), UINT64_MAX);
}

}  // namespace
}  // namespace obryn
