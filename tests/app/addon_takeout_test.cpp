// An add-on whose files include one the player already had (an .ini they edited), installed
// whole or cut part-way, then taken out by each of the three ways an add-on leaves: the update
// job's sync, the launch guard at Play and the retirement of an add-on the catalogue dropped;
// also after an earlier take-out was killed while it put the player's file back.
#include "core/update/addon_takeout.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/game/launch_guard.hpp"
#include "app/update/first_install_backup.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/housekeeping.hpp"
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
const FileSet kHud = {
    {"Obryn/hud/panel.dat", test::noise(20000, 7)},
    {kDll, test::noise(3000, 8)},
    {kIni, "[Hud]\r\nScale=1\r\nShow=all\r\n"},
};

enum class Cut { None, FailedFetch, Cancel, Killed };
enum class Route { Sync, Guard, Retire };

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

// One game folder, mirror and program for each row.
struct TakeOutRig {
  test::LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  test::FakeServices fakes;
  LauncherConfig catalogue;
  Manifest hud;
  std::shared_ptr<App> app;

  void set_up() {
    fakes.process->lan_sharing->store(false);
    game.file("DOW2.exe", "game");
    game.file(kIni, kPlayersIni);
    // The game files are installed: the job's sync only runs then.
    ASSERT_TRUE(write_state(game_target(game.path()), State{"1.0", "main", {}}));
    hud = publisher.publish("hud-1", kHud);
    catalogue.channels = {test::channel("main", "1.0", true)};
    Component c;
    c.id = "hud";
    c.version = "hud-1";
    c.inject = "Hud.dll";
    catalogue.components = {c};
    Settings s;
    s.game_dir = game.path().string();
    s.extra_mirror = server.base_url();
    s.components["hud"] = true;
    app = std::make_shared<App>(s, std::make_shared<const LauncherConfig>(catalogue), std::vector<nlohmann::json>{},
                                false, fakes.services());
  }

  // The add-on's install as the job runs it (its backup first), cut before the player's file
  // is replaced and after another of its files is in place.
  void install(Cut cut) {
    const InstallTarget target = *component_target(game.path(), "hud");
    back_up_before_install(game.path(), "hud", hud, read_state(target));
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
    }
    ASSERT_EQ(game.read(kDll), kHud.at(kDll));
    ASSERT_EQ(game.read(kIni), cut == Cut::None ? kHud.at(kIni) : kPlayersIni);
    ASSERT_EQ(game.read(".obryn_launcher/backup/hud/" + kIni), kPlayersIni);
  }

  // A take-out killed at its first write, which is where it starts to put the backup back: a
  // file-size limit of 0 turns that write into SIGXFSZ, whose default action ends the process
  // there and then (a handler of ours could run later, as the sanitizers deliver signals).
  void take_out_killed() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const struct rlimit none {0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &none);
      (void)take_out_addon(game.path(), "hud");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    ASSERT_EQ(game.read(".obryn_launcher/backup/hud/" + kIni), kPlayersIni);
  }

  void take_out(Route route) {
    app->settings.with([](Settings& s) { s.components["hud"] = false; });
    switch (route) {
      case Route::Sync: {
        ASSERT_EQ(test::call(app, "start_update", {{"repair", false}, {"componentsOnly", true}}).answer,
                  nlohmann::json(nullptr));
        fakes.tasks->join_all();
        EXPECT_EQ(app->last_error.copy(), "");
        break;
      }
      case Route::Guard:
        (void)launch_guard(*app, game.path(), addon_facts_of(catalogue.components));
        break;
      case Route::Retire:
        (void)retire_obsolete_addons(game.path(), {});
        break;
    }
  }
};

TEST(AddonTakeOut, ThePlayersFileComesBackAndNothingOfTheAddonStays) {
  const std::vector<std::pair<Cut, std::string>> cuts = {
      {Cut::None, "whole install"}, {Cut::FailedFetch, "failed fetch"}, {Cut::Cancel, "cancel"}, {Cut::Killed, "killed"}};
  const std::vector<std::pair<Route, std::string>> routes = {
      {Route::Sync, "the job's sync"}, {Route::Guard, "the launch guard"}, {Route::Retire, "retirement"}};
  for (const auto& [cut, cut_name] : cuts) {
    for (const auto& [route, route_name] : routes) {
      for (const bool killed_first : {false, true}) {
        SCOPED_TRACE(cut_name + ", then " + (killed_first ? "a take-out killed, then " : "") + route_name);
        TakeOutRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.set_up());
        const auto before = files_of(rig.game);
        ASSERT_NO_FATAL_FAILURE(rig.install(cut));
        if (killed_first) {
          ASSERT_NO_FATAL_FAILURE(rig.take_out_killed());
        }
        ASSERT_NO_FATAL_FAILURE(rig.take_out(route));

        // Exactly what the folder held before the install: the player's .ini byte for byte, no
        // file, temporary, record or backup of the add-on.
        EXPECT_EQ(files_of(rig.game), before);
        EXPECT_FALSE(rig.game.has(".obryn_launcher/backup/hud"));
      }
    }
  }
}

}  // namespace
}  // namespace obryn
