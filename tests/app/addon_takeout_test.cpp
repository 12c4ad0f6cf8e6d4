// An add-on whose files include one the player already had (an .ini they edited), installed
// whole or cut at each stage (its backup copy, before its record, part-way through its files,
// part-way through a take-out), then taken out by each of the three ways an add-on leaves: the
// update job's sync, the launch guard at Play and the retirement of an add-on the catalogue
// dropped; with the player's edits in between, and with the add-on switched on again first.
// Also two add-ons that write over one path, switched off in both orders.
#include "core/update/addon_takeout.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/game/launch_guard.hpp"
#include "app/update/first_install_backup.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/pending_record.hpp"
#include "core/update/run.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/update_child.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileSet;

const std::string kIni = "Obryn_DLLs/addon.ini";
const std::string kDll = "Obryn_DLLs/Hud.dll";
const std::string kPlayersIni = "[Tuning]\r\nZoom=3\r\n; tuned by hand\r\n";
const std::string kEditedIni = "[Tuning]\r\nZoom=5\r\n; tuned again\r\n";
const std::string kPlayersCfg = "player.cfg";  // a file of the player's no add-on writes
const FileSet kHud = {
    {"Obryn/hud/panel.dat", test::noise(20000, 7)},
    {kDll, test::noise(3000, 8)},
    {kIni, "[Hud]\r\nScale=1\r\nShow=all\r\n"},
};
// Writes over the same .ini as hud, and over hud's library path spelled in other letter case:
// another file on this file system.
const FileSet kBar = {
    {"Obryn_DLLs/Bar.dll", test::noise(2000, 9)},
    {kIni, "[Bar]\r\nMode=2\r\n"},
    {"obryn_dlls/hud.dll", test::noise(1000, 10)},
};

// Where the add-on's install stopped: whole; its backup copy killed; its backup whole and the
// run cut before its record; its record written and no file placed; part of its files placed
// (a failed fetch, a cancel, a kill).
enum class Cut { None, BackupKilled, BackupOnly, EarlyRecord, FailedFetch, Cancel, Killed };
// What an earlier take-out left: nothing (there was none); killed as it put the player's file
// back; completed all but dropping the backup folder.
enum class After { Nothing, TakeOutKilled, BackupLeft };
enum class Route { Sync, Guard, Retire };
// What the player does after the cut: nothing; edits the .ini and a file of theirs; edits them
// and then switches the add-on on again, and the next job installs it whole.
enum class Player { Nothing, Edits, EditsThenOn };

// Every file below the game folder with its bytes, outside the blob cache.
std::map<std::string, std::string> files_of(const test::GameFolder& game) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(game.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), game.path()).generic_string();
    if (rel == ".obryn_cache") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory()) out[rel] = it->is_regular_file() ? game.read(rel) : "<not a file>";
  }
  return out;
}

// Runs `body` in a child process whose first write ends it (SIGXFSZ's default action, at the
// write and not later, as a handler of ours could be under the sanitizers): a process killed
// right where it starts to write.
void killed_at_first_write(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    body();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
}

// One game folder, mirror and program for each row.
struct TakeOutRig {
  test::LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  test::FakeServices fakes;
  LauncherConfig catalogue;
  Manifest hud;
  std::set<std::string> retired;  // add-ons the catalogue dropped
  std::shared_ptr<App> app;

  void set_up() {
    fakes.process->lan_sharing->store(false);
    game.file("DOW2.exe", "game");
    game.file(kIni, kPlayersIni);
    game.file(kPlayersCfg, "mine");
    // The game files are installed: the job's sync only runs then.
    ASSERT_TRUE(write_state(game_target(game.path()), State{"1.0", "main", {}}));
    hud = publisher.publish("hud-1", kHud);
    (void)publisher.publish("bar-1", kBar);
    catalogue.channels = {test::channel("main", "1.0", true)};
    auto addon = [](std::string id, std::string version, std::string inject) {
      Component c;
      c.id = std::move(id);
      c.version = std::move(version);
      c.inject = std::move(inject);
      return c;
    };
    catalogue.components = {addon("hud", "hud-1", "Hud.dll"), addon("bar", "bar-1", "Bar.dll")};
    Settings s;
    s.game_dir = game.path().string();
    s.extra_mirror = server.base_url();
    s.components["hud"] = true;
    app = std::make_shared<App>(s, std::make_shared<const LauncherConfig>(catalogue), std::vector<nlohmann::json>{},
                                false, fakes.services());
  }

  const std::string backup_ini = ".obryn_launcher/backup/hud/" + kIni;

  // The add-on's install as the job runs it (its backup first), cut where `cut` says; a cut
  // run stops before the player's file is replaced and after another of its files is in place.
  void install(Cut cut) {
    const InstallTarget target = *component_target(game.path(), "hud");
    if (cut == Cut::BackupKilled) {
      ASSERT_NO_FATAL_FAILURE(killed_at_first_write([&] { back_up_before_install(game.path(), "hud", hud, {}); }));
      ASSERT_FALSE(game.has(backup_ini));
      return;
    }
    back_up_before_install(game.path(), "hud", hud, read_state(target));
    ASSERT_EQ(game.read(backup_ini), kPlayersIni);
    if (cut == Cut::BackupOnly) return;
    if (cut == Cut::EarlyRecord) {
      std::vector<PendingFile> queue;
      for (const auto& f : hud.files) queue.push_back(PendingFile{f, std::nullopt});
      ASSERT_TRUE(write_state(target, pending_record(State{}, queue)));
      return;
    }
    if (cut == Cut::Killed) {
      ASSERT_EQ(test::run_killed({OBRYN_UPDATE_CHILD, game.path(), server.base_url(),
                                  publisher.manifest_bytes("hud-1"), "addon.ini.obrynupd", kDll, "hud"}),
                "killed");
      ASSERT_TRUE(game.has(kIni + ".obrynupd"));
    } else {
      net::MirrorList mirrors = net::make_mirror_list(std::vector<std::string>{server.base_url()});
      if (cut == Cut::FailedFetch) server.route("/blobs/" + hex_lower(sha256(kHud.at(kIni))), test::Answer::status_only(500));
      BeforeSources before = [&](const PendingFile& p) {
        if (p.file.path != kIni || cut == Cut::None) return;
        for (int i = 0; i < 1000 && !game.has(kDll); ++i) std::this_thread::sleep_for(10ms);
        if (cut == Cut::Cancel) mirrors.cancel->store(true);
      };
      auto ran = run_update(target, mirrors, hud, UpdateOptions{"hud", kDefaultCacheLimit, false}, {}, {},
                            real_disk(), before);
      ASSERT_EQ(ran.has_value(), cut == Cut::None) << (ran ? "" : ran.error().display());
      // The mirror serves the file again for a later install.
      server.route("/blobs/" + hex_lower(sha256(kHud.at(kIni))), test::Answer::ok(kHud.at(kIni)));
    }
    ASSERT_EQ(game.read(kDll), kHud.at(kDll));
    ASSERT_EQ(game.read(kIni), cut == Cut::None ? kHud.at(kIni) : kPlayersIni);
  }

  void after(After what) {
    if (what == After::TakeOutKilled) {
      ASSERT_NO_FATAL_FAILURE(killed_at_first_write([&] { (void)take_out_addon(game.path(), "hud"); }));
      ASSERT_EQ(game.read(backup_ini), kPlayersIni);
    } else if (what == After::BackupLeft) {
      const fs::path backup = game / ".obryn_launcher/backup/hud";
      const fs::path saved = game.outside() / "saved";
      fs::copy(backup, saved, fs::copy_options::recursive);
      (void)take_out_addon(game.path(), "hud");
      ASSERT_FALSE(game.has(".obryn_launcher/component-hud.json"));
      fs::copy(saved, backup, fs::copy_options::recursive);
    }
  }

  void job() {
    ASSERT_EQ(test::call(app, "start_update", {{"repair", false}, {"componentsOnly", true}}).answer,
              nlohmann::json(nullptr));
    fakes.tasks->join_all();
    ASSERT_EQ(app->last_error.copy(), "");
  }

  void switch_on(const std::string& id) {
    app->settings.with([&](Settings& s) { s.components[id] = true; });
    ASSERT_NO_FATAL_FAILURE(job());
  }

  void take_out(Route route, const std::string& id = "hud") {
    app->settings.with([&](Settings& s) { s.components[id] = false; });
    switch (route) {
      case Route::Sync:
        ASSERT_NO_FATAL_FAILURE(job());
        break;
      case Route::Guard:
        (void)launch_guard(*app, game.path(), addon_facts_of(catalogue.components));
        break;
      case Route::Retire: {
        retired.insert(id);
        std::vector<AddonFacts> left;
        for (const auto& c : catalogue.components)
          if (!retired.contains(c.id)) left.push_back(addon_facts(c));
        (void)retire_obsolete_addons(game.path(), left);
        break;
      }
    }
  }
};

struct CutState {
  Cut cut;
  After after;
  std::string name;
};

// Once the add-on is out, the folder holds exactly what it held before the install, with the
// player's edits: the .ini as the player last wrote it, unless the add-on's record lists it
// (then the add-on may have written over it, and the player's file from before comes back),
// and no file, temporary, record or backup of the add-on.
void takes_out_whatever_was_cut(Route route) {
  const std::vector<CutState> states = {
      {Cut::None, After::Nothing, "whole install"},
      {Cut::BackupKilled, After::Nothing, "backup copy killed"},
      {Cut::BackupOnly, After::Nothing, "backup only"},
      {Cut::EarlyRecord, After::Nothing, "backup and early record"},
      {Cut::FailedFetch, After::Nothing, "record and half the files (failed fetch)"},
      {Cut::Cancel, After::Nothing, "record and half the files (cancel)"},
      {Cut::Killed, After::Nothing, "record and half the files (killed)"},
      {Cut::None, After::TakeOutKilled, "whole install, half-copied back"},
      {Cut::EarlyRecord, After::TakeOutKilled, "early record, half-copied back"},
      {Cut::FailedFetch, After::TakeOutKilled, "failed fetch, half-copied back"},
      {Cut::Cancel, After::TakeOutKilled, "cancel, half-copied back"},
      {Cut::Killed, After::TakeOutKilled, "killed, half-copied back"},
      {Cut::None, After::BackupLeft, "record gone with the backup there"},
  };
  const std::vector<std::pair<Player, std::string>> players = {
      {Player::Nothing, "no edit"}, {Player::Edits, "an edit"}, {Player::EditsThenOn, "an edit, then on again"}};
  for (const auto& state : states) {
    for (const auto& [player, player_name] : players) {
      SCOPED_TRACE(state.name + ", " + player_name);
      TakeOutRig rig;
      ASSERT_NO_FATAL_FAILURE(rig.set_up());
      auto expected = files_of(rig.game);
      ASSERT_NO_FATAL_FAILURE(rig.install(state.cut));
      ASSERT_NO_FATAL_FAILURE(rig.after(state.after));
      if (player != Player::Nothing) {
        rig.game.file(kIni, kEditedIni);
        rig.game.file(kPlayersCfg, "edited");
        expected[kPlayersCfg] = "edited";
        const bool recorded = state.cut != Cut::BackupKilled && state.cut != Cut::BackupOnly &&
                              state.after != After::BackupLeft;
        if (!recorded) expected[kIni] = kEditedIni;
      }
      if (player == Player::EditsThenOn) {
        ASSERT_NO_FATAL_FAILURE(rig.switch_on("hud"));
        ASSERT_EQ(rig.game.read(kIni), kHud.at(kIni));
        // The run cleared what a cut copy back left beside its files, as it clears its own.
        for (const auto& [path, bytes] : files_of(rig.game)) {
          if (path.starts_with(".obryn_launcher/backup/")) continue;
          EXPECT_EQ(path.find(".obryncopy"), std::string::npos) << path;
          EXPECT_EQ(path.find(".obrynupd"), std::string::npos) << path;
        }
      }
      ASSERT_NO_FATAL_FAILURE(rig.take_out(route));

      EXPECT_EQ(files_of(rig.game), expected);
      EXPECT_FALSE(rig.game.has(".obryn_launcher/backup/hud"));
    }
  }
}

TEST(AddonTakeOut, ThePlayersFileComesBackAndNothingOfTheAddonStaysThroughTheSync) {
  takes_out_whatever_was_cut(Route::Sync);
}

TEST(AddonTakeOut, ThePlayersFileComesBackAndNothingOfTheAddonStaysThroughTheLaunchGuard) {
  takes_out_whatever_was_cut(Route::Guard);
}

TEST(AddonTakeOut, ThePlayersFileComesBackAndNothingOfTheAddonStaysThroughRetirement) {
  takes_out_whatever_was_cut(Route::Retire);
}

// hud writes over the player's .ini, then bar writes over hud's; bar also writes hud's library
// path in other letter case. Whichever goes first, once both are out the player's .ini is back
// and nothing of either stays.
TEST(AddonTakeOut, TwoAddonsOnOnePathGiveThePlayersFileBackInEitherOrder) {
  const std::vector<std::pair<Route, std::string>> routes = {
      {Route::Sync, "the job's sync"}, {Route::Guard, "the launch guard"}, {Route::Retire, "retirement"}};
  for (const auto& [route, route_name] : routes) {
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"hud", "bar"}, {"bar", "hud"}}) {
      SCOPED_TRACE(first + " first, through " + route_name);
      TakeOutRig rig;
      ASSERT_NO_FATAL_FAILURE(rig.set_up());
      const auto before = files_of(rig.game);
      ASSERT_NO_FATAL_FAILURE(rig.switch_on("bar"));  // the job installs hud, then bar
      ASSERT_EQ(rig.game.read(kIni), kBar.at(kIni));
      ASSERT_EQ(rig.game.read(kDll), kHud.at(kDll));
      ASSERT_EQ(rig.game.read("obryn_dlls/hud.dll"), kBar.at("obryn_dlls/hud.dll"));

      ASSERT_NO_FATAL_FAILURE(rig.take_out(route, first));
      // The add-on still on keeps its files.
      const FileSet& kept = second == "hud" ? kHud : kBar;
      for (const auto& [path, bytes] : kept) {
        if (path != kIni) EXPECT_EQ(rig.game.read(path), bytes) << path;
      }
      ASSERT_NO_FATAL_FAILURE(rig.take_out(route, second));

      EXPECT_EQ(files_of(rig.game), before);
    }
  }
}

// A new version of the add-on that no longer writes the .ini gives the player's file back at
// once; the player's copy does not wait, stale, for a take-out that would no longer use it.
TEST(AddonTakeOut, ANewVersionThatDropsAFileGivesThePlayersFileBack) {
  TakeOutRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.set_up());
  const auto before = files_of(rig.game);
  ASSERT_NO_FATAL_FAILURE(rig.job());
  ASSERT_EQ(rig.game.read(kIni), kHud.at(kIni));

  FileSet second = kHud;
  second.erase(kIni);
  second[kDll] = test::noise(3100, 11);
  (void)rig.publisher.publish("hud-2", second);
  rig.catalogue.components[0].version = "hud-2";
  rig.app->config.set(std::make_shared<const LauncherConfig>(rig.catalogue));
  ASSERT_NO_FATAL_FAILURE(rig.job());
  EXPECT_EQ(rig.game.read(kIni), kPlayersIni);
  EXPECT_EQ(rig.game.read(kDll), second.at(kDll));

  rig.game.file(kIni, kEditedIni);  // the player's own file again: a later take-out keeps it
  ASSERT_NO_FATAL_FAILURE(rig.take_out(Route::Sync));
  auto expected = before;
  expected[kIni] = kEditedIni;
  EXPECT_EQ(files_of(rig.game), expected);
}

}  // namespace
}  // namespace obryn
