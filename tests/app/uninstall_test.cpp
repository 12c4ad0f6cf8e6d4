#include "app/game/clean_junk.hpp"
#include "app/game/uninstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/update/state.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/held_write.hpp"
#include "tests/support/loop_thread.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/immutable.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kRunning = "the game is running: close it to change add-ons or update";
const std::string kSha(64, 'a');

class FixedClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  void sleep_for(std::chrono::milliseconds) const override {}
};

void record(const InstallTarget& target, const std::vector<std::string>& paths) {
  State s{"1.0", "main", {}};
  for (const auto& p : paths) s.files.push_back({p, 1, 1, test::recorded_digest(local_path(target.game_folder, p), kSha)});
  ASSERT_TRUE(write_state(target, s));
}

struct RemovalCommands : ::testing::Test {
  test::FakeServices fakes;
  test::GameFolder game;
  test::FaultyDisk disk;  // where the take-outs write the player's copies back
  std::shared_ptr<App> app;

  void SetUp() override { app = app_for(game); }

  // An app on the game folder `g` (given the game's program), the channel chosen, hud switched on.
  std::shared_ptr<App> app_for(test::GameFolder& g) {
    fs::remove(config_dir() / "settings.json");
    g.file("DOW2.exe");
    Settings s;
    s.game_dir = g.path().string();
    s.channel = "beta";
    s.prev_channel = "main";
    s.components = {{"hud", true}};
    AppServices services = fakes.services();
    services.clock = std::make_shared<FixedClock>();
    services.disk = &disk;
    auto made = std::make_shared<App>(std::move(s), nullptr, std::vector<json>{}, false, services);
    Component hud;
    hud.id = "hud";
    LauncherConfig config;
    config.components = {hud};
    made->config.set(std::make_shared<const LauncherConfig>(config));
    return made;
  }

  std::string saved_settings() const {
    auto p = config_dir() / "settings.json";
    return fs::exists(p) ? test::read_file(p) : std::string();
  }
};

TEST_F(RemovalCommands, RefusalsComeInOrderAndTouchNothing) {
  game.file("Obryn.exe");
  game.file("winmm.dll", "quellkit");
  struct Case {
    const char* command;
    bool running;
    bool busy;
    bool game_folder;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"uninstall_obryn", true, true, true, kRunning},
      {"uninstall_obryn", false, true, false, "files are being updated, wait a few seconds"},
      {"uninstall_obryn", false, false, false, "game folder not found"},
      {"clean_junk", true, true, true, kRunning},
      {"clean_junk", false, true, true, "files are being updated, wait a few seconds"},
      {"clean_junk", false, false, false, "game folder not found"},
  };
  for (const auto& c : cases) {
    app->game_running = c.running;
    app->busy = c.busy;
    app->settings.with([&](Settings& s) {
      s.game_dir = c.game_folder ? std::optional<std::string>(game.path().string()) : std::nullopt;
    });
    auto r = test::call(app, c.command);
    ASSERT_TRUE(r.known);
    EXPECT_EQ(r.failure.value_or("<answered>"), c.failure) << c.command;
  }
  EXPECT_TRUE(game.has("Obryn.exe"));
  EXPECT_TRUE(game.has("winmm.dll"));
  EXPECT_EQ(app->settings.copy().channel, "beta");
  EXPECT_TRUE(fakes.opener->opened().empty());
}

TEST_F(RemovalCommands, UninstallNeedsTheGameProgramItself) {
  // A catalogue that marks the game by another file still never empties a folder without it.
  auto config = std::make_shared<LauncherConfig>(*app->config.copy());
  config->game.marker = "Retribution.exe";
  app->config.set(config);
  game.file("Retribution.exe");
  fs::remove(game / "DOW2.exe");
  game.folder("DOW2.exe");
  game.file("Obryn.exe");
  auto r = test::call(app, "uninstall_obryn");
  EXPECT_EQ(r.failure.value_or("<answered>"), "this is not the game folder");
  EXPECT_TRUE(game.has("Obryn.exe"));
}

TEST_F(RemovalCommands, UninstallRemovesForgetsTheChannelAndAsksSteamToVerify) {
  game.file("Obryn/data/main.sga");
  game.file("Obryn_DLLs/Hud.dll");
  game.file("Obryn.module");
  record(game_target(game.path()), {"Obryn/data/main.sga", "Obryn.module"});
  record(*component_target(game.path(), "hud"), {"Obryn_DLLs/Hud.dll"});

  auto r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ(r.answer->dump(), R"({"files":3,"removed":["Obryn","Obryn_DLLs",".obryn_launcher"]})");
  EXPECT_EQ(fakes.opener->opened(), std::vector<std::string>{"steam://validate/56400"});
  Settings s = app->settings.copy();
  EXPECT_FALSE(s.channel);
  EXPECT_FALSE(s.prev_channel);
  EXPECT_EQ(s.game_dir, game.path().string());
  const std::string saved = saved_settings();
  EXPECT_EQ(saved.find("beta"), std::string::npos) << saved;
  EXPECT_NE(saved.find(game.path().string()), std::string::npos) << saved;

  // Nothing left to remove: the same answer shape, empty; an opener that fails changes nothing.
  fakes.opener->fail_with = "no handler";
  r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(r.answer->dump(), R"({"files":0,"removed":[]})");
}

// On a full game folder the add-on cannot give the player's file back: the removal fails naming
// it and why, the channel stays and Steam is not asked to check the files (the mod is still
// there); once there is room the next removal completes.
TEST_F(RemovalCommands, AnAddonThatCannotGiveTheFileBackFailsTheRemovalUntilItCan) {
  game.file("Obryn.module");
  game.file("GameAssets/ui.sga", "the add-on's");
  game.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "the player's");
  game.file(".obryn_cache/" + kSha);
  record(game_target(game.path()), {"Obryn.module"});
  record(*component_target(game.path(), "hud"), {"GameAssets/ui.sga"});
  disk.limit_space(0);

  auto r = test::call(app, "uninstall_obryn");
  const std::string text =
      "Obryn was not removed: add-on hud could not be taken out (Disk: GameAssets/ui.sga: cannot be put back "
      "from the backup of hud: No space left on device)";
  EXPECT_EQ(r.failure.value_or("<answered>"), text);
  EXPECT_EQ(app->last_error.copy(), text);
  EXPECT_EQ(app->settings.copy().channel, "beta");
  EXPECT_TRUE(fakes.opener->opened().empty());
  EXPECT_EQ(game.read("GameAssets/ui.sga"), "the add-on's");
  EXPECT_EQ(game.read(".obryn_launcher/backup/hud/GameAssets/ui.sga"), "the player's");
  for (const char* kept : {"Obryn.module", ".obryn_cache", ".obryn_launcher/component-hud.json"})
    EXPECT_TRUE(game.has(kept)) << kept;

  disk.limit_space(1u << 20);
  r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ(r.answer->dump(), R"({"files":2,"removed":[".obryn_cache",".obryn_launcher"]})");
  EXPECT_EQ(game.read("GameAssets/ui.sga"), "the player's");
  EXPECT_FALSE(app->settings.copy().channel);
  EXPECT_EQ(fakes.opener->opened(), std::vector<std::string>{"steam://validate/56400"});
}

// What the removal decides from cannot be read (a record cut short, the state folder's listing
// failing once, the library folder's listing): it fails naming it, nothing is said removed, the
// channel stays, Steam is not asked, and the player's files stay; the next removal completes.
TEST_F(RemovalCommands, AFailedReadFailsTheRemovalNamingIt) {
  struct Row {
    std::string what;
    std::function<void(test::GameFolder&, test::FaultyDisk&)> fault;
    std::string named;
    std::string lead;  // "not" when nothing went before the failure, "only partly" otherwise
  };
  // The listing of `folder` fails `times` times, then lists.
  const auto list_fails = [](const std::string& folder, int error, int times) {
    return [folder, error, times](test::GameFolder& g, test::FaultyDisk& d) {
      const std::string refused = fs::weakly_canonical(g / folder).string();
      auto left = std::make_shared<int>(times);
      d.refuse = test::refuse_at(test::DiskCall::List, [refused, error, left](const std::string& at) {
        if (at != refused || *left == 0) return std::error_code{};
        --*left;
        return std::error_code(error, std::system_category());
      });
    };
  };
  const std::vector<Row> rows = {
      {"a record cut short",
       [](test::GameFolder& g, test::FaultyDisk&) {
         g.file(".obryn_launcher/state.json", g.read(".obryn_launcher/state.json").substr(0, 20));
       },
       ".obryn_launcher/state.json: cannot be read", "not"},
      {"the state folder's listing, once", list_fails(".obryn_launcher", EMFILE, 1), ".obryn_launcher: cannot be read",
       "not"},
      // The mod's own files went before the folder's listing failed: the answer says so.
      {"the library folder's listing", list_fails("Obryn_DLLs", EIO, 1000), "Obryn_DLLs: cannot be read",
       "only partly"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::GameFolder g;
    auto app = app_for(g);
    g.file("Obryn.module");
    // An add-on the catalogue dropped, still over the player's library of that name.
    g.file("Obryn_DLLs/Tuning.dll", "retired's");
    g.file(".obryn_launcher/backup/retired/Obryn_DLLs/Tuning.dll", "the player's");
    record(game_target(g.path()), {"Obryn.module"});
    record(*component_target(g.path(), "retired"), {"Obryn_DLLs/Tuning.dll"});
    const std::string state = g.read(".obryn_launcher/state.json");
    const auto asked = fakes.opener->opened().size();
    row.fault(g, disk);

    auto r = test::call(app, "uninstall_obryn");
    ASSERT_FALSE(r.answer);
    EXPECT_TRUE(r.failure->starts_with("Obryn was " + row.lead + " removed: ")) << *r.failure;
    EXPECT_NE(r.failure->find(row.named), std::string::npos) << *r.failure;
    EXPECT_EQ(app->settings.copy().channel, "beta");
    EXPECT_EQ(fakes.opener->opened().size(), asked);
    EXPECT_TRUE(g.read("Obryn_DLLs/Tuning.dll") == "the player's" ||
                g.read(".obryn_launcher/backup/retired/Obryn_DLLs/Tuning.dll") == "the player's");

    disk.refuse = nullptr;
    g.file(".obryn_launcher/state.json", state);
    r = test::call(app, "uninstall_obryn");
    ASSERT_TRUE(r.answer) << r.failure.value_or("");
    EXPECT_EQ(g.read(".obryn_cache/junk-1700000000/Obryn_DLLs/Tuning.dll"), "the player's");
    for (const char* gone : {"Obryn.module", "Obryn_DLLs", ".obryn_launcher"}) EXPECT_FALSE(g.has(gone)) << gone;
  }
}

// The player's own files in the mod's folders stay, moved aside, and the answer says which and where.
TEST_F(RemovalCommands, ThePlayersFilesAreMovedAsideAndTheAnswerSaysSo) {
  game.file("Obryn_DLLs/Hud.dll");
  game.file("Obryn_DLLs/MyNotes.txt", "notes");
  record(*component_target(game.path(), "hud"), {"Obryn_DLLs/Hud.dll"});

  auto r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  const std::string backup = (game / ".obryn_cache/junk-1700000000").string();
  EXPECT_EQ(*r.answer, (json{{"backup", backup},
                             {"files", 1},
                             {"moved", {"Obryn_DLLs/MyNotes.txt"}},
                             {"moved_count", 1},
                             {"removed", {"Obryn_DLLs", ".obryn_launcher"}}}));
  EXPECT_EQ(game.read(".obryn_cache/junk-1700000000/Obryn_DLLs/MyNotes.txt"), "notes");
}

// A removal that cannot finish says so in its own words: that some of it went, the first few
// parts that stay with the cause and how many more, and where the player's files went. The
// channel stays and Steam is not asked; with the cause gone the next removal completes.
TEST_F(RemovalCommands, ARemovalThatCannotFinishSaysWhatStaysAndWhereThePlayersFilesWent) {
  game.file("Obryn_Test/MyMap.sga", "the player's map");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) game.file(std::string("Obryn_DLLs/") + name);
  std::optional<test::Immutable> locked(std::in_place, game / "Obryn_DLLs");
  if (!locked->held()) GTEST_SKIP() << "no immutable folders here";

  auto r = test::call(app, "uninstall_obryn");
  const std::string refused = std::make_error_code(std::errc::operation_not_permitted).message();
  std::vector<std::string> stays;
  for (const auto& e : fs::directory_iterator(game / "Obryn_DLLs"))
    stays.push_back("Obryn_DLLs/" + e.path().filename().string() + ": cannot be moved aside: " + refused);
  ASSERT_EQ(stays.size(), 5u);
  EXPECT_EQ(r.failure.value_or("<answered>"), "Obryn was only partly removed: " + stays[0] + "; " + stays[1] + "; " +
                                                  stays[2] + " (and 2 more); 1 of your own files were moved to " +
                                                  (game / ".obryn_cache/junk-1700000000").string());
  EXPECT_EQ(game.read(".obryn_cache/junk-1700000000/Obryn_Test/MyMap.sga"), "the player's map");
  EXPECT_EQ(app->settings.copy().channel, "beta");
  EXPECT_TRUE(fakes.opener->opened().empty());

  locked.reset();
  r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ((*r.answer)["moved"].size(), 5u);
  EXPECT_FALSE(game.has("Obryn_DLLs"));
}

// A file of the player's changed since an add-on wrote it stays, and the copy it had replaced is
// kept aside: the removal completes in one press and tells where that copy went.
TEST_F(RemovalCommands, ThePlayersNewerFileStaysAndTheRemovalCompletes) {
  game.file("GameAssets/ui.sga", "hud's");
  game.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "the player's first");
  record(*component_target(game.path(), "hud"), {"GameAssets/ui.sga"});
  game.file("GameAssets/ui.sga", "the player's edit since");

  auto r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  ASSERT_EQ((*r.answer)["kept"].size(), 1u);
  const json kept = (*r.answer)["kept"][0];
  EXPECT_EQ(kept["path"], "GameAssets/ui.sga");
  const std::string where = kept["where"].get<std::string>();
  EXPECT_TRUE(where.starts_with((game / ".obryn_cache/old-addons-").string())) << where;
  EXPECT_EQ(test::read_file(fs::path(where) / "GameAssets/ui.sga"), "the player's first");
  EXPECT_EQ(game.read("GameAssets/ui.sga"), "the player's edit since");
  EXPECT_FALSE(app->settings.copy().channel);
  EXPECT_EQ(fakes.opener->opened(), std::vector<std::string>{"steam://validate/56400"});
}

// A removal that stops at a recorded file that will not delete tells the page, as facts, what
// went and what stayed, each matching the folder; the folder is then told as partly removed, and
// Play starts nothing until a removal completes.
TEST_F(RemovalCommands, ARemovalStoppedPartWayIsToldAsItIsAndPlayStartsNothing) {
  game.file("Obryn/data/a.sga");
  game.file("Obryn/data/b.sga");
  game.file("GameAssets/ui.sga", "hud's");
  game.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "the player's first");
  record(game_target(game.path()), {"Obryn/data/a.sga", "Obryn/data/b.sga"});
  record(*component_target(game.path(), "hud"), {"GameAssets/ui.sga"});
  game.file("GameAssets/ui.sga", "the player's edit since");
  disk.refuse = test::refuse_at(test::DiskCall::Unlink, [](const std::string& at) {
    return at.ends_with("/b.sga") ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });

  auto r = test::call(app, "uninstall_obryn");
  ASSERT_TRUE(r.rejected) << r.answer.value_or(json());
  const json& e = *r.rejected;
  EXPECT_EQ(e["kind"], "removal");
  EXPECT_EQ(e["partly"], true);
  EXPECT_EQ(e["files"], 1);
  EXPECT_FALSE(game.has("Obryn/data/a.sga"));
  EXPECT_EQ(e["stayed"], json::parse(R"([{"path": "Obryn/data/b.sga", "what": "undeleted", "errno": "EIO",
                                          "reason": "Input/output error"}])"));
  EXPECT_TRUE(game.has("Obryn/data/b.sga"));
  ASSERT_EQ(e["kept"].size(), 1u);
  EXPECT_EQ(e["kept"][0]["path"], "GameAssets/ui.sga");
  EXPECT_EQ(test::read_file(fs::path(e["kept"][0]["where"].get<std::string>()) / "GameAssets/ui.sga"), "the player's first");
  EXPECT_EQ(game.read("GameAssets/ui.sga"), "the player's edit since");
  EXPECT_TRUE(r.failure->starts_with("Obryn was only partly removed: Obryn/data/b.sga: cannot be deleted")) << *r.failure;

  auto status = test::call(app, "get_status");
  ASSERT_TRUE(status.answer);
  EXPECT_EQ((*status.answer)["removal_unfinished"], true);
  auto play = test::call(app, "play");
  ASSERT_TRUE(play.rejected);
  EXPECT_EQ((*play.rejected)["kind"], "removal_unfinished");
  EXPECT_FALSE(app->game_starting.load());

  disk.refuse = nullptr;
  ASSERT_TRUE(test::call(app, "uninstall_obryn").answer);
  EXPECT_EQ((*test::call(app, "get_status").answer)["removal_unfinished"], false);
}

// The take-outs copy the player's files back on the task pool: the window's calls are answered
// meanwhile, and an update cannot begin under the removal.
TEST_F(RemovalCommands, TheLoopAnswersWhileTheRemovalCopiesThePlayersFileBack) {
  game.file("GameAssets/ui.sga", "the add-on's");
  game.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "the player's");
  record(*component_target(game.path(), "hud"), {"GameAssets/ui.sga"});
  auto loop = std::make_shared<test::LoopThread>();
  AppServices services = fakes.services();
  services.main_loop = loop;
  services.disk = &disk;
  auto looped = std::make_shared<App>(app->settings.copy(), app->config.copy(), std::vector<json>{}, false, services);
  test::HeldWrite held(disk);

  auto reply = std::make_shared<test::RecordingReply>();
  loop->post([looped, reply] { cmd_uninstall_obryn(looped, Args("uninstall_obryn", json::object()), reply); });
  ASSERT_TRUE(held.wait_held()) << "the removal wrote nothing";
  const bool loop_free = loop->run([&] {
    EXPECT_EQ(test::call(looped, "start_update", {{"repair", false}}).failure, "already running");
    EXPECT_FALSE(reply->settled());
  }, 60);
  held.open();
  EXPECT_TRUE(loop_free) << "the loop waited for the removal";
  ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(reply->answer()) << reply->failure().value_or("");
  EXPECT_EQ(game.read("GameAssets/ui.sga"), "the player's");
  EXPECT_FALSE(looped->busy.load());
}

TEST_F(RemovalCommands, CleanJunkKeepsWhatTheUserSwitchedOn) {
  game.file("Obryn_DLLs/Hud.dll");
  game.file("Obryn_DLLs/Old.dll");
  record(*component_target(game.path(), "hud"), {"Obryn_DLLs/Hud.dll"});

  auto r = test::call(app, "clean_junk");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  const std::string backup = (game / ".obryn_cache/junk-1700000000").string();
  EXPECT_EQ(*r.answer, (json{{"backup", backup},
                             {"moved", {"Obryn_DLLs/Old.dll"}},
                             {"moved_count", 1},
                             {"uninjected", json::array()}}));
  EXPECT_TRUE(game.has("Obryn_DLLs/Hud.dll"));

  app->settings.with([](Settings& s) { s.components["hud"] = false; });
  r = test::call(app, "clean_junk");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["moved"], json::array({"Obryn_DLLs/Hud.dll"}));
}

// A record the keep set cannot read stops the clean-up naming it: the mod's own library stays.
TEST_F(RemovalCommands, CleanJunkStopsAtARecordItCannotRead) {
  game.file("Obryn_DLLs/RoomGate.dll", "the mod's");
  record(game_target(game.path()), {"Obryn_DLLs/RoomGate.dll"});
  game.file(".obryn_launcher/state.json", game.read(".obryn_launcher/state.json").substr(0, 20));

  auto r = test::call(app, "clean_junk");
  EXPECT_EQ(r.failure.value_or("<answered>"),
            "Disk: .obryn_launcher/state.json: cannot be read: " + std::make_error_code(std::errc::bad_message).message());
  EXPECT_EQ(game.read("Obryn_DLLs/RoomGate.dll"), "the mod's");
  EXPECT_FALSE(game.has(".obryn_cache"));
}

}  // namespace
}  // namespace obryn
