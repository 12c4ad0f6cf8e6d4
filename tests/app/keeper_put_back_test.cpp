// A path two installs write: when one of them goes, the game starts with the other's file.
// The installs come from real update jobs against a loopback mirror; the game is a script that
// keeps the bytes it found at its start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/game/play.hpp"
#include "app/status/status_record.hpp"
#include "core/update/pending_record.hpp"
#include "core/update/state.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/loop_thread.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FileSet;

constexpr std::chrono::seconds kCeiling{60};
const std::string kShared = "Obryn_DLLs/Shared.ini";
const std::string kModFile = "Obryn/a.dat";

// Real time, but a timer is due at once: a start is over as soon as the game program began.
class TimersAtOnce : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds) const override {}
  void call_after(std::chrono::milliseconds, std::function<void()> fn) const override { fn(); }
};

std::string library_of(const std::string& id) { return std::string(1, char(id[0] - 'a' + 'A')) + id.substr(1) + ".dll"; }

// An add-on "{id}" with its library and Obryn_DLLs/Shared.ini, on by default.
Component shared_addon(const std::string& id) {
  Component c;
  c.id = id;
  c.version = id + "-1";
  c.inject = library_of(id);
  c.default_ = true;
  return c;
}
FileSet shared_files(const std::string& id) {
  return {{"Obryn_DLLs/" + library_of(id), id + " library"}, {kShared, id + "'s settings"}};
}

struct KeeperRig {
  test::LoopbackServer server;
  test::LoopbackServer bare;  // a mirror that holds nothing
  test::Publisher publisher{server};
  test::GameFolder game;
  test::TempDir tools;
  std::shared_ptr<test::LoopThread> loop = std::make_shared<test::LoopThread>();
  test::FakeServices fakes;
  test::FaultyDisk disk;  // every job's and start's file work
  LauncherConfig catalogue;
  std::shared_ptr<App> app;

  // The mod at "1.0" with a.dat, the player's own Shared.ini, and the add-ons `ids` published.
  explicit KeeperRig(const std::vector<std::string>& ids) {
    fakes.process->lan_sharing->store(false);
    game.file("DOW2.exe", "game");
    game.file(kShared, "the player's settings");
    publisher.publish("1.0", {{"Obryn.module", "[module]\nname=Obryn\n"}, {kModFile, "the mod's a.dat"}});
    catalogue.channels = {test::channel("main", "1.0", true)};
    for (const auto& id : ids) {
      publisher.publish(id + "-1", shared_files(id));
      catalogue.components.push_back(shared_addon(id));
    }
    // The game keeps what it found at the path its argument names.
    const fs::path seen = tools / "seen";
    test::write_recorder(tools / "bin/game", tools / "rec",
                         "cat \"$1\" > '" + seen.string() + ".tmp'; mv '" + seen.string() + ".tmp' '" + seen.string() + "'");
    catalogue.launch.linux = LaunchCmd{(tools / "bin/game").string(), {"{game}/" + kShared}};

    Settings s;
    s.game_dir = game.path().string();
    s.extra_mirror = server.base_url();
    AppServices services = fakes.services();
    services.clock = std::make_shared<TimersAtOnce>();
    services.main_loop = loop;
    services.disk = &disk;
    services.launch.environment = {"PATH=/usr/bin:/bin"};
    app = std::make_shared<App>(s, std::make_shared<const LauncherConfig>(catalogue), std::vector<json>{}, false,
                                services);
  }

  void set_catalogue() { app->config.set(std::make_shared<const LauncherConfig>(catalogue)); }
  void switch_addon(const std::string& id, bool on) {
    app->settings.with([&](Settings& s) { s.components[id] = on; });
  }
  // Later fetches find nothing on the mirrors: what the launcher puts back comes from its caches.
  void mirrors_gone() {
    app->settings.with([&](Settings& s) { s.extra_mirror = bare.base_url(); });
  }
  // The game starts with the file at `rel`.
  void game_reads(const std::string& rel) {
    catalogue.launch.linux.args = {"{game}/" + rel};
    set_catalogue();
  }

  std::size_t jobs_done() const {
    std::size_t n = 0;
    for (const auto& [name, payload] : fakes.events->events()) n += name == "update_done";
    return n;
  }
  // A job through the dispatcher, as the page starts it; answers its update_done.
  json job(bool components_only) {
    const std::size_t before = jobs_done();
    auto started = test::call(app, "start_update", {{"repair", false}, {"componentsOnly", components_only}});
    EXPECT_TRUE(started.answer) << started.failure.value_or("");
    EXPECT_TRUE(test::eventually([&] { return jobs_done() > before; }, kCeiling)) << "no update_done";
    json out;
    for (const auto& [name, payload] : fakes.events->events())
      if (name == "update_done") out = payload;
    return out;
  }

  // Play as the page calls it; answers the answer and what the game found at its start (none
  // when it did not start).
  std::pair<Answer, std::optional<std::string>> play() {
    fs::remove(tools / "seen");
    auto reply = std::make_shared<test::RecordingReply>();
    loop->post([app = app, reply] { cmd_play(app, Args("play", json::object()), reply); });
    if (!reply->wait(kCeiling.count())) return {std::unexpected(std::string("no answer")), std::nullopt};
    if (auto failure = reply->failure()) return {std::unexpected(*failure), std::nullopt};
    if (!test::eventually([&] { return fs::exists(tools / "seen"); }, kCeiling)) return {*reply->answer(), std::nullopt};
    return {*reply->answer(), test::read_file(tools / "seen")};
  }
};

TEST(KeeperPutBack, AnAddonTheCatalogueDroppedLeavesTheSharedPathToTheOneThatStays) {
  struct Row {
    std::string what;
    bool sync_first;  // the page's sync before Play (it sees the dropped add-on in the record)
  };
  for (const Row& row : std::vector<Row>{{"Play alone", false}, {"the page's sync, then Play", true}}) {
    KeeperRig rig({"one", "two"});
    ASSERT_EQ(rig.job(false).at("ok"), true) << row.what;
    ASSERT_EQ(rig.game.read(kShared), "two's settings") << row.what;  // the last to run wrote it

    rig.catalogue.components = {shared_addon("one")};
    rig.set_catalogue();
    EXPECT_EQ(status_json(*rig.app).at("unlisted_addons"), json::array({"two"})) << row.what;
    // Nothing to fetch: the file "two" wrote over lies in the blob cache.
    rig.mirrors_gone();
    if (row.sync_first) {
      EXPECT_EQ(rig.job(true).at("ok"), true) << row.what;
      EXPECT_EQ(status_json(*rig.app).at("unlisted_addons"), json::array()) << row.what;
    }
    auto [answer, seen] = rig.play();
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(seen, "one's settings") << row.what;
    EXPECT_FALSE(rig.game.has(".obryn_launcher/component-two.json")) << row.what;
  }
}

TEST(KeeperPutBack, AnAddonOverAGameFileSwitchedOffLeavesTheGamesOwnFile) {
  struct Row {
    std::string what;
    bool by_sync;  // switched off through the add-on sync, else taken out by Play's guard
  };
  for (const Row& row : std::vector<Row>{{"through Play", false}, {"through the add-on sync", true}}) {
    KeeperRig rig({});
    rig.publisher.publish("over-1", {{"Obryn_DLLs/Over.dll", "over library"}, {kModFile, "over's a.dat"}});
    Component over;
    over.id = "over";
    over.version = "over-1";
    over.inject = "Over.dll";
    over.default_ = true;
    rig.catalogue.components = {over};
    rig.game_reads(kModFile);
    ASSERT_EQ(rig.job(false).at("ok"), true) << row.what;
    ASSERT_EQ(rig.game.read(kModFile), "over's a.dat") << row.what;

    rig.switch_addon("over", false);
    rig.mirrors_gone();
    if (row.by_sync) {
      EXPECT_EQ(rig.job(true).at("ok"), true) << row.what;
      EXPECT_EQ(rig.game.read(kModFile), "the mod's a.dat") << row.what;
    }
    auto [answer, seen] = rig.play();
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(seen, "the mod's a.dat") << row.what;
    EXPECT_FALSE(rig.game.has("Obryn_DLLs/Over.dll")) << row.what;
  }
}

TEST(KeeperPutBack, ANewVersionThatDropsAGameFileLeavesTheGamesOwnFile) {
  KeeperRig rig({});
  rig.publisher.publish("over-1", {{"Obryn_DLLs/Over.dll", "over library"}, {kModFile, "over's a.dat"}});
  rig.publisher.publish("over-2", {{"Obryn_DLLs/Over.dll", "over library 2"}});
  Component over;
  over.id = "over";
  over.version = "over-1";
  over.default_ = true;
  rig.catalogue.components = {over};
  rig.game_reads(kModFile);
  ASSERT_EQ(rig.job(false).at("ok"), true);
  ASSERT_EQ(rig.game.read(kModFile), "over's a.dat");

  rig.catalogue.components[0].version = "over-2";
  rig.set_catalogue();
  EXPECT_EQ(rig.job(true).at("ok"), true);
  EXPECT_EQ(rig.game.read(kModFile), "the mod's a.dat");
  auto [answer, seen] = rig.play();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(seen, "the mod's a.dat");
}

TEST(KeeperPutBack, ThreeAddonsOnOnePathSwitchedOffOneByOneThroughPlay) {
  KeeperRig rig({"one", "two", "three"});
  ASSERT_EQ(rig.job(false).at("ok"), true);
  rig.mirrors_gone();
  struct Step {
    std::string off;
    std::vector<std::string> files;  // what the game may start with: a file of an add-on still on
  };
  const std::vector<Step> steps = {
      {"two", {"one's settings", "three's settings"}},
      {"three", {"one's settings"}},
      {"one", {"the player's settings"}},
  };
  for (const auto& step : steps) {
    rig.switch_addon(step.off, false);
    auto [answer, seen] = rig.play();
    ASSERT_TRUE(answer) << step.off << " off: " << answer.error();
    ASSERT_TRUE(seen) << step.off << " off: the game did not start";
    EXPECT_TRUE(std::ranges::find(step.files, *seen) != step.files.end()) << step.off << " off: " << *seen;
  }
}

TEST(KeeperPutBack, AFileThatCannotBePutBackKeepsTheGameFromStartingUntilItCanBe) {
  KeeperRig rig({"one", "two"});
  rig.app->settings.with([](Settings& s) { s.cache_mb = 0; });  // every run empties the blob cache
  ASSERT_EQ(rig.job(false).at("ok"), true);
  rig.catalogue.components = {shared_addon("one")};
  rig.set_catalogue();
  rig.mirrors_gone();

  // Neither Play nor the sync takes "two" out while "one"'s file cannot be had: each press and
  // each sync finds the path again.
  for (int press = 1; press <= 2; ++press) {
    auto [answer, seen] = rig.play();
    ASSERT_FALSE(answer) << "press " << press;
    EXPECT_TRUE(answer.error().text.starts_with("cannot put back " + kShared + ": Network: ")) << answer.error().text;
    EXPECT_FALSE(seen) << "press " << press;
    EXPECT_FALSE(rig.app->game_starting.load()) << "press " << press;
    EXPECT_TRUE(rig.game.has(".obryn_launcher/component-two.json")) << "press " << press;
  }
  const json synced = rig.job(true);
  EXPECT_EQ(synced.at("ok"), false) << synced;
  EXPECT_TRUE(rig.game.has(".obryn_launcher/component-two.json"));

  rig.app->settings.with([&](Settings& s) { s.extra_mirror = rig.server.base_url(); });
  auto [answer, seen] = rig.play();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(seen, "one's settings");
  EXPECT_FALSE(rig.game.has(".obryn_launcher/component-two.json"));
}

// The file at the shared path cannot be read: whose it is cannot be told, so neither Play nor the
// sync takes the departing add-on out; each names the file, and once it reads again Play
// completes the take-out with the staying add-on's file in place.
TEST(KeeperPutBack, ASharedFileThatCannotBeReadKeepsTheDepartingAddonUntilItCanBe) {
  KeeperRig rig({"one", "two"});
  ASSERT_EQ(rig.job(false).at("ok"), true);
  ASSERT_EQ(rig.game.read(kShared), "two's settings");
  rig.switch_addon("two", false);
  const std::string shared = fs::weakly_canonical(rig.game.path() / kShared).string();
  rig.disk.refuse = test::refuse_at(test::DiskCall::Open, [shared](const std::string& file) {
    return file == shared ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
  });

  auto [answer, seen] = rig.play();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().text.find(kShared), std::string::npos) << answer.error().text;
  EXPECT_FALSE(seen);
  const json synced = rig.job(true);
  EXPECT_EQ(synced.at("ok"), false) << synced;
  EXPECT_NE(synced.at("error").get<std::string>().find(kShared), std::string::npos) << synced;
  EXPECT_TRUE(rig.game.has(".obryn_launcher/component-two.json"));
  EXPECT_EQ(rig.game.read(kShared), "two's settings");

  rig.disk.refuse = nullptr;
  std::tie(answer, seen) = rig.play();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(seen, "one's settings");
  EXPECT_FALSE(rig.game.has(".obryn_launcher/component-two.json"));
}

// Add-on "b"'s first install was cut short (its early record names no version and no digest),
// then "a", which shares Shared.ini with it, is switched off: "b" is finished at the catalogue's
// version before "a" goes, and the game starts with b's file.
TEST(KeeperPutBack, ACutFirstInstallBesideADepartingAddonIsFinishedFirst) {
  struct Row {
    std::string what;
    bool sync_first;
  };
  for (const Row& row : std::vector<Row>{{"Play alone", false}, {"the page's sync, then Play", true}}) {
    KeeperRig rig({"a"});
    ASSERT_EQ(rig.job(false).at("ok"), true) << row.what;
    const Manifest b = rig.publisher.publish("b-1", shared_files("b"));
    rig.catalogue.components.push_back(shared_addon("b"));
    rig.set_catalogue();
    std::vector<PendingFile> queue;
    for (const auto& f : b.files) queue.push_back(PendingFile{f, std::nullopt});
    ASSERT_TRUE(write_state(*component_target(rig.game.path(), "b"), pending_record(State{}, queue)));
    rig.switch_addon("a", false);

    if (row.sync_first) {
      const json synced = rig.job(true);
      EXPECT_EQ(synced.at("ok"), true) << row.what << ": " << synced;
      EXPECT_EQ(rig.game.read(kShared), "b's settings") << row.what;
    }
    auto [answer, seen] = rig.play();
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(seen, "b's settings") << row.what;
    EXPECT_EQ(read_state_checked(*component_target(rig.game.path(), "b")).value().version, "b-1") << row.what;
    EXPECT_FALSE(rig.game.has(".obryn_launcher/component-a.json")) << row.what;
  }
}

// "a" writes over the mod's p.lua and "b" over its q.lua. When "a" leaves p.lua (a new version
// without it, or switched off), the mod's p.lua comes back and q.lua stays b's: at the end of the
// sync, and through Play with no sync before it.
TEST(KeeperPutBack, AStayingAddonsFileOverAGameFileOutlivesThePutBack) {
  const std::string p = "Obryn/p.lua";
  const std::string q = "Obryn/q.lua";
  enum class Change { NewVersion, SwitchedOff };
  struct Row {
    std::string what;
    Change change;
    bool sync_first;
  };
  const std::vector<Row> rows = {
      {"a's new version drops p.lua, the sync, then Play", Change::NewVersion, true},
      {"a switched off, the sync, then Play", Change::SwitchedOff, true},
      {"a switched off, Play alone", Change::SwitchedOff, false},
  };
  for (const auto& row : rows) {
    KeeperRig rig({});
    rig.publisher.publish("2.0", {{"Obryn.module", "[module]\nname=Obryn\n"}, {p, "the mod's p"}, {q, "the mod's q"}});
    rig.publisher.publish("a-1", {{"Obryn_DLLs/A.dll", "a library"}, {p, "a's p"}});
    rig.publisher.publish("a-2", {{"Obryn_DLLs/A.dll", "a library 2"}});
    rig.publisher.publish("b-1", {{"Obryn_DLLs/B.dll", "b library"}, {q, "b's q"}});
    rig.catalogue.channels = {test::channel("main", "2.0", true)};
    rig.catalogue.components = {shared_addon("a"), shared_addon("b")};
    rig.catalogue.components[0].version = "a-1";
    rig.catalogue.components[1].version = "b-1";
    rig.game_reads(q);
    ASSERT_EQ(rig.job(false).at("ok"), true) << row.what;
    ASSERT_EQ(rig.game.read(p), "a's p") << row.what;
    ASSERT_EQ(rig.game.read(q), "b's q") << row.what;

    if (row.change == Change::NewVersion) {
      rig.catalogue.components[0].version = "a-2";
      rig.set_catalogue();
    } else {
      rig.switch_addon("a", false);
    }
    if (row.sync_first) {
      const json synced = rig.job(true);
      EXPECT_EQ(synced.at("ok"), true) << row.what << ": " << synced;
      EXPECT_EQ(rig.game.read(p), "the mod's p") << row.what;
      EXPECT_EQ(rig.game.read(q), "b's q") << row.what;
    }
    auto [answer, seen] = rig.play();
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(seen, "b's q") << row.what;
    EXPECT_EQ(rig.game.read(p), "the mod's p") << row.what;
  }
}

}  // namespace
}  // namespace obryn
