// An add-on whose files include one the player already had (an .ini they edited), installed
// whole or cut at each stage (its backup copy, before its record, part-way through its files,
// part-way through a take-out), then taken out by each of the three ways an add-on leaves: the
// update job's sync, the launch guard at Play and the retirement of an add-on the catalogue
// dropped; with the player's edits in between, and with the add-on switched on again first.
// Also two add-ons that write over one path, switched off in both orders.
#include "core/update/addon_takeout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/game/launch_guard.hpp"
#include "core/update/first_install_backup.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/pending_record.hpp"
#include "core/update/run.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/update_child.hpp"
#include "tests/support/eventually.hpp"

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

// The files a take-out kept aside below the blob cache (".obryn_cache/old-addons-{time}/…"), by
// their paths in the game folder, with their bytes.
std::map<std::string, std::string> kept_aside(const test::GameFolder& game) {
  std::map<std::string, std::string> out;
  if (!fs::exists(game / ".obryn_cache")) return out;
  for (const auto& folder : fs::directory_iterator(game / ".obryn_cache")) {
    if (!folder.path().filename().string().starts_with("old-addons-")) continue;
    for (const auto& e : fs::recursive_directory_iterator(folder.path()))
      if (e.is_regular_file()) out[fs::relative(e.path(), folder.path()).generic_string()] = test::read_file(e.path());
  }
  return out;
}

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
  std::set<std::string> retired;  // add-ons the catalogue dropped
  test::FaultyDisk disk;           // where the program's take-outs, backups and runs write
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
    AppServices services = fakes.services();
    services.disk = &disk;
    app = std::make_shared<App>(s, std::make_shared<const LauncherConfig>(catalogue), std::vector<nlohmann::json>{},
                                false, services);
  }

  const std::string backup_ini = ".obryn_launcher/backup/hud/" + kIni;
  bool took_out = false;  // an earlier take-out ended whole

  // The add-on's install as the job runs it (its backup first), cut where `cut` says; a cut
  // run stops before the player's file is replaced and after another of its files is in place.
  void install(Cut cut) {
    const InstallTarget target = *component_target(game.path(), "hud");
    if (cut == Cut::BackupKilled) {
      const fs::path manifest = game.outside() / "hud-1.manifest";
      test::write_file(manifest, publisher.manifest_bytes("hud-1"));
      ASSERT_EQ(test::run_cut_at_first_write(OBRYN_UPDATE_CHILD, {"back-up", game.path(), "hud", manifest}), "cut");
      ASSERT_FALSE(game.has(backup_ini));
      return;
    }
    // The job loads the version's signed manifest, and keeps it in the cache, before the run.
    game.file(".obryn_cache/manifests/hud-1.manifest", publisher.manifest_bytes("hud-1"));
    game.file(".obryn_cache/manifests/hud-1.manifest.sig", publisher.signature("hud-1"));
    ASSERT_TRUE(back_up_before_install(game.path(), "hud", hud));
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
        test::eventually([&] { return game.has(kDll); }, std::chrono::minutes(5));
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
      // Where the player's file still stands (a run cut before it reached it), nothing is copied
      // back and the take-out may end without a write.
      const std::string ended = test::run_cut_at_first_write(OBRYN_UPDATE_CHILD, {"take-out", game.path(), "hud"});
      if (ended != "cut") {
        took_out = true;
        ASSERT_EQ(ended, "ended with status 0");
        ASSERT_EQ(game.read(kIni), kPlayersIni);
        return;
      }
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
    const auto failed = job_failure();
    ASSERT_FALSE(failed) << *failed;
  }

  std::vector<nlohmann::json> update_done() const {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : fakes.events->events())
      if (name == "update_done") out.push_back(payload);
    return out;
  }

  // An add-on sync; the failure it answered (update_done and the status record alike), if any.
  std::optional<std::string> job_failure() {
    const std::size_t heard = update_done().size();
    EXPECT_EQ(test::call(app, "start_update", {{"repair", false}, {"componentsOnly", true}}).answer,
              nlohmann::json(nullptr));
    fakes.tasks->join_all();
    const auto done = update_done();
    EXPECT_EQ(done.size(), heard + 1);
    if (done.empty()) return "no update_done";
    const nlohmann::json& last = done.back();
    EXPECT_EQ(last.value("ok", true), app->last_error.copy().empty()) << last.dump();
    if (last.value("ok", false)) return std::nullopt;
    EXPECT_EQ(last.value("error", ""), app->last_error.copy());
    return last.value("error", "");
  }

  void switch_on(const std::string& id) {
    app->settings.with([&](Settings& s) { s.components[id] = true; });
    ASSERT_NO_FATAL_FAILURE(job());
  }

  // As take_out; where the player's newer file stood in the way of a copy, the first try says
  // so (naming the file) and the next completes.
  // Each newer file of the player's a step told as kept, with the folder (full path) that holds
  // the copy it had replaced.
  std::map<std::string, std::string> told;
  void tell(const std::vector<KeptAside>& kept) {
    for (const auto& k : kept) told[k.path] = (game.path() / k.where).string();
  }

  void take_out_said(Route route, const std::string& id = "hud") {
    const auto said = [&] { return game.has(".obryn_launcher/component-" + id + ".json"); };
    if (route == Route::Sync) {
      app->settings.with([&](Settings& s) { s.components[id] = false; });
      const auto heard = [&] {
        for (const auto& k : update_done().back().value("kept", nlohmann::json::array()))
          told[k["path"].get<std::string>()] = k["where"].get<std::string>();
      };
      if (const auto failed = job_failure()) {
        EXPECT_NE(failed->find("changed since " + id + " wrote it"), std::string::npos) << *failed;
        heard();
        ASSERT_NO_FATAL_FAILURE(job());
      }
      heard();
      return;
    }
    ASSERT_NO_FATAL_FAILURE(take_out(route, id));
    if (said()) ASSERT_NO_FATAL_FAILURE(take_out(route, id));
  }

  void take_out(Route route, const std::string& id = "hud") {
    app->settings.with([&](Settings& s) { s.components[id] = false; });
    switch (route) {
      case Route::Sync:
        ASSERT_NO_FATAL_FAILURE(job());
        break;
      case Route::Guard:
        tell(launch_guard(*app, game.path(), addon_facts_of(catalogue.components)).kept);
        break;
      case Route::Retire: {
        retired.insert(id);
        std::vector<AddonFacts> left;
        for (const auto& c : catalogue.components)
          if (!retired.contains(c.id)) left.push_back(addon_facts(c));
        std::vector<KeptAside> kept;
        (void)retire_obsolete_addons(game.path(), left, nullptr, real_disk(), &kept);
        tell(kept);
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
// player's edits: the .ini as the player last wrote it, and no file, temporary, record or backup
// of the add-on. Where the add-on's record lists the .ini the player edited, the player's file
// from before is kept aside (the first try says so), never put back over the newer one.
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
      std::map<std::string, std::string> aside;
      if (player != Player::Nothing) {
        rig.game.file(kIni, kEditedIni);
        rig.game.file(kPlayersCfg, "edited");
        expected[kPlayersCfg] = "edited";
        expected[kIni] = kEditedIni;
        const bool recorded = state.cut != Cut::BackupKilled && state.cut != Cut::BackupOnly &&
                              state.after != After::BackupLeft && !rig.took_out;
        if (recorded) aside[kIni] = kPlayersIni;
      }
      if (player == Player::EditsThenOn) {
        ASSERT_NO_FATAL_FAILURE(rig.switch_on("hud"));
        ASSERT_EQ(rig.game.read(kIni), kHud.at(kIni));
        // The run's backup took the player's newer file and kept the older copy aside: its
        // job tells both places.
        const nlohmann::json told = rig.update_done().back().value("kept", nlohmann::json::array());
        if (aside.empty()) {
          EXPECT_EQ(told, nlohmann::json::array()) << told;
        } else {
          ASSERT_EQ(told.size(), 1u) << told;
          EXPECT_EQ(told[0]["path"], kIni);
          EXPECT_EQ(told[0]["moved_to"], (rig.game / ".obryn_launcher/backup/hud").string());
          EXPECT_EQ(test::read_file(fs::path(told[0]["where"].get<std::string>()) / kIni), kPlayersIni);
          EXPECT_EQ(rig.game.read(".obryn_launcher/backup/hud/" + kIni), kEditedIni);
        }
        // The run cleared what a cut copy back left beside its files, as it clears its own.
        for (const auto& [path, bytes] : files_of(rig.game)) {
          if (path.starts_with(".obryn_launcher/backup/")) continue;
          EXPECT_EQ(path.find(".obryncopy"), std::string::npos) << path;
          EXPECT_EQ(path.find(".obrynupd"), std::string::npos) << path;
        }
      }
      ASSERT_NO_FATAL_FAILURE(rig.take_out_said(route));

      EXPECT_EQ(files_of(rig.game), expected);
      EXPECT_EQ(kept_aside(rig.game), aside);
      EXPECT_FALSE(rig.game.has(".obryn_launcher/backup/hud"));
      // Each copy a take-out kept is told by the step that kept it, with the folder it lies in.
      // (With the add-on on again, the run's backup kept it, before the take-out.)
      if (player == Player::EditsThenOn) continue;
      EXPECT_EQ(rig.told.size(), aside.size());
      for (const auto& [path, bytes] : aside) {
        ASSERT_TRUE(rig.told.contains(path)) << path;
        EXPECT_EQ(test::read_file(fs::path(rig.told[path]) / path), bytes) << path;
      }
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


// A backup copy killed as it was renamed into place leaves its temporary, full size, in the
// add-on's backup folder: the next run clears it as it clears its other temporaries, and a
// take-out never takes it for a copy.
// A new version's run over the player's newer file: the backup keeps that file and moves the
// older copy aside before the run fetches anything; a run that then fails still tells both.
TEST(AddonTakeOut, ARunThatFailsAfterItsBackupStillTellsTheCopyItKeptAside) {
  TakeOutRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.set_up());
  ASSERT_NO_FATAL_FAILURE(rig.install(Cut::None));
  rig.game.file(kIni, kEditedIni);
  FileSet second = kHud;
  second[kIni] = "[Hud]\r\nversion=2\r\n";
  (void)rig.publisher.publish("hud-2", second);
  rig.server.route("/blobs/" + hex_lower(sha256(second.at(kIni))), test::Answer::status_only(500));
  rig.catalogue.components[0].version = "hud-2";
  rig.app->config.set(std::make_shared<const LauncherConfig>(rig.catalogue));

  ASSERT_TRUE(rig.job_failure());
  const nlohmann::json told = rig.update_done().back().value("kept", nlohmann::json::array());
  ASSERT_EQ(told.size(), 1u) << told;
  EXPECT_EQ(told[0]["path"], kIni);
  EXPECT_EQ(told[0]["moved_to"], (rig.game / ".obryn_launcher/backup/hud").string());
  EXPECT_EQ(test::read_file(fs::path(told[0]["where"].get<std::string>()) / kIni), kPlayersIni);
  EXPECT_EQ(rig.game.read(".obryn_launcher/backup/hud/" + kIni), kEditedIni);
  EXPECT_EQ(rig.game.read(kIni), kEditedIni);
}

TEST(AddonTakeOut, ARunClearsTheTemporariesOfCutBackupCopies) {
  TakeOutRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.set_up());
  const auto before = files_of(rig.game);
  ASSERT_NO_FATAL_FAILURE(rig.job());
  const std::string cut = ".obryn_launcher/backup/hud/Obryn_DLLs/addon.ini.obrynbak.0123456789abcdef";
  const std::string deep = ".obryn_launcher/backup/hud/Obryn/hud/panel.dat.obrynbak.fedcba9876543210";
  rig.game.file(cut, "a cut copy");
  rig.game.file(deep, "another");
  rig.game.file(".obryn_launcher/backup/hud/Obryn_DLLs/addon.ini.obrynbak.not-hex", "not ours");
  ASSERT_NO_FATAL_FAILURE(rig.job());
  EXPECT_FALSE(rig.game.has(cut));
  EXPECT_FALSE(rig.game.has(deep));
  EXPECT_TRUE(rig.game.has(".obryn_launcher/backup/hud/Obryn_DLLs/addon.ini.obrynbak.not-hex"));

  rig.game.file(cut, "a cut copy");
  ASSERT_NO_FATAL_FAILURE(rig.take_out(Route::Sync));
  EXPECT_EQ(files_of(rig.game), before);
}

// Failures instead of cuts: a record that cannot be read (the add-on's library and every copy
// stay where they are), a state or backups folder that does not
// open, a full disk while a copy goes back or is made, a refused hand-over, a file of the
// player's the program may not open. Each is met by an
// add-on sync, the launch guard, retirement and a run while the add-on is on (of a version that
// drops the .ini and writes over the player's Presets.ini). After it, every file of the player's
// is in the game folder or a backup, byte for byte, and a failure is answered, never success;
// once the cause is gone the same step completes, and taking the add-ons out leaves the player's
// files as they were.
enum class Fault {
  RecordCutShort, RecordUnparseable, RecordOverCap, StateFolderUnreadable, BackupsFolderUnreadable,
  NoSpaceCopyBack, NoSpaceBackup, HandOverRefused, PlayersFileUnreadable
};
enum class Step { Sync, Guard, Retire, RunOn };

const std::string kPresets = "Obryn_DLLs/Presets.ini";
const std::string kPlayersPresets = "[Presets]\r\n" + std::string(40000, 'p') + "\r\n";

struct FaultRig : TakeOutRig {
  Fault fault{};
  Step step{};

  // The run's step meets the fault in the install itself: the backup made before it.
  bool fault_in_install() const { return fault == Fault::NoSpaceBackup && step != Step::RunOn; }
  bool two_addons() const { return fault == Fault::HandOverRefused; }

  void move_for_link(const std::string& rel) {
    fs::rename(game / rel, game / (rel + ".real"));
    fs::create_directory_symlink(game / (rel + ".real"), game / rel);
  }
  void move_back(const std::string& rel) {
    fs::remove(game / rel);
    fs::rename(game / (rel + ".real"), game / rel);
  }

  std::string whole_record;

  void inject() {
    const fs::path record = game / ".obryn_launcher/component-hud.json";
    if (fs::exists(record)) whole_record = game.read(".obryn_launcher/component-hud.json");
    switch (fault) {
      case Fault::RecordCutShort: {
        const std::string whole = game.read(".obryn_launcher/component-hud.json");
        test::write_file(record, whole.substr(0, whole.size() / 2));
        break;
      }
      case Fault::RecordUnparseable: test::write_file(record, "{\"version\": \"hud-1\", \"files\": 7}"); break;
      case Fault::RecordOverCap: fs::resize_file(record, 65u << 20); break;
      case Fault::StateFolderUnreadable: move_for_link(".obryn_launcher"); break;
      case Fault::BackupsFolderUnreadable: move_for_link(".obryn_launcher/backup"); break;
      case Fault::NoSpaceCopyBack: disk.limit_space(0); break;
      // A run has room for the .ini it gives back and the record without it, not for the copy
      // of Presets.ini.
      case Fault::NoSpaceBackup: disk.limit_space(step == Step::RunOn ? kPlayersIni.size() + 4096 : 0); break;
      // The program may not open the player's file it is about to keep or give back: the copy
      // of the .ini in the backup, or (a run) the player's Presets.ini the new version writes.
      case Fault::PlayersFileUnreadable:
        disk.refuse = test::refuse_at(
            test::DiskCall::Open,
            [file = fs::weakly_canonical(game / (step == Step::RunOn ? kPresets : backup_ini)).string()](
                const std::string& path) {
              return path == file ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
            });
        break;
      case Fault::HandOverRefused:
        disk.refuse = [](test::DiskCall call, const std::string& from, const std::string& to) {
          const auto name = [](const std::string& path) { return fs::path(path).filename(); };
          return call == test::DiskCall::Rename && name(from) == "addon.ini" && name(to) == "addon.ini"
                     ? std::make_error_code(std::errc::permission_denied)
                     : std::error_code{};
        };
        break;
    }
  }

  bool record_fault() const {
    return fault == Fault::RecordCutShort || fault == Fault::RecordUnparseable || fault == Fault::RecordOverCap;
  }

  void clear() {
    if (record_fault()) test::write_file(game / ".obryn_launcher/component-hud.json", whole_record);
    if (fault == Fault::StateFolderUnreadable) move_back(".obryn_launcher");
    if (fault == Fault::BackupsFolderUnreadable) move_back(".obryn_launcher/backup");
    disk.limit_space(std::uint64_t{1} << 40);
    disk.refuse = nullptr;
  }

  // The step under test; the failure it answered, if any.
  std::optional<std::string> attempt() {
    if (fault_in_install()) return job_failure();
    if (step != Step::RunOn) app->settings.with([&](Settings& s) { s.components["hud"] = false; });
    switch (step) {
      case Step::Sync:
      case Step::RunOn: return job_failure();
      case Step::Guard: {
        const GuardResult guard = launch_guard(*app, game.path(), addon_facts_of(catalogue.components));
        for (const auto& failed : guard.stuck)
          if (failed.id == "hud") return failed.error.display();
        if (!guard.stuck.empty()) return "not hud: " + guard.stuck.front().error.display();
        return std::nullopt;
      }
      case Step::Retire: {
        retired.insert("hud");
        std::vector<TakeOutFailure> failed;
        (void)retire_obsolete_addons(game.path(), {addon_facts(catalogue.components[1])}, &failed, disk);
        if (failed.empty()) return std::nullopt;
        return failed.front().error.display();
      }
    }
    return std::nullopt;
  }

  // What the failure names.
  std::string reason() const {
    switch (fault) {
      case Fault::StateFolderUnreadable:
      case Fault::BackupsFolderUnreadable: return "Not a directory";  // a link where the folder was
      case Fault::NoSpaceCopyBack: return "Disk: " + kIni + ": cannot be put back from the backup of hud: No space left on device";
      case Fault::NoSpaceBackup:
        return "Disk: " + (step == Step::RunOn ? kPresets : kIni) + ": cannot be copied into the backup of hud: No space left on device";
      case Fault::HandOverRefused:
        return "Disk: " + kIni + ": cannot be handed from the backup of hud to the backup of bar: Permission denied";
      case Fault::PlayersFileUnreadable:
        return step == Step::RunOn ? "Disk: " + kPresets + ": cannot be copied into the backup of hud: Permission denied"
                                   : "Disk: " + kIni + ": cannot be put back from the backup of hud: Permission denied";
      // Without its record nothing tells the add-on's files from the player's: nothing goes.
      case Fault::RecordCutShort:
      case Fault::RecordUnparseable: return "Disk: .obryn_launcher/component-hud.json: cannot be read: Bad message";
      case Fault::RecordOverCap: return "Disk: .obryn_launcher/component-hud.json: cannot be read: File too large";
    }
    return {};
  }

  // The bytes at `path` are in the game folder or in a backup (wherever the backups are now).
  bool kept(const std::string& path, const std::string& bytes) const {
    if (game.has(path) && game.read(path) == bytes) return true;
    for (auto it = fs::recursive_directory_iterator(game.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), game.path()).generic_string();
      if (it->is_regular_file() && !it->is_symlink() && rel.ends_with("/" + path) && game.read(rel) == bytes) return true;
    }
    return false;
  }
};

TEST(AddonTakeOut, AFailureLosesNoFileOfThePlayersIsAnsweredAndTheNextTryCompletes) {
  const std::vector<std::pair<Fault, std::string>> faults = {
      {Fault::RecordCutShort, "record cut short"},
      {Fault::RecordUnparseable, "record unparseable"},
      {Fault::RecordOverCap, "record over the size cap (unreadable)"},
      {Fault::StateFolderUnreadable, "state folder does not open"},
      {Fault::BackupsFolderUnreadable, "backups folder does not open"},
      {Fault::NoSpaceCopyBack, "no space for the copy back"},
      {Fault::NoSpaceBackup, "no space for the backup before a run"},
      {Fault::HandOverRefused, "the hand-over rename refused"},
      {Fault::PlayersFileUnreadable, "a file of the player's that cannot be opened"},
  };
  const std::vector<std::pair<Step, std::string>> steps = {
      {Step::Sync, "add-on sync"}, {Step::Guard, "launch guard"}, {Step::Retire, "retirement"},
      {Step::RunOn, "a run while on"}};
  for (const auto& [fault, fault_name] : faults) {
    for (const auto& [step, step_name] : steps) {
      SCOPED_TRACE(fault_name + " x " + step_name);
      FaultRig rig;
      rig.fault = fault;
      rig.step = step;
      ASSERT_NO_FATAL_FAILURE(rig.set_up());
      rig.game.file(kPresets, kPlayersPresets);
      const auto before = files_of(rig.game);
      const std::map<std::string, std::string> players = {
          {kIni, kPlayersIni}, {kPresets, kPlayersPresets}, {kPlayersCfg, "mine"}};

      if (!rig.fault_in_install()) ASSERT_NO_FATAL_FAILURE(rig.two_addons() ? rig.switch_on("bar") : rig.job());
      if (step == Step::RunOn) {
        FileSet second = kHud;
        second.erase(kIni);
        second[kPresets] = "[Presets]\r\nby=hud\r\n";
        (void)rig.publisher.publish("hud-2", second);
        rig.catalogue.components[0].version = "hud-2";
        rig.app->config.set(std::make_shared<const LauncherConfig>(rig.catalogue));
      }

      rig.inject();
      const auto failed = rig.attempt();
      const std::string reason = rig.reason();
      if (reason.empty()) EXPECT_FALSE(failed) << *failed;
      else if (!failed) ADD_FAILURE() << "answered success";
      else EXPECT_NE(failed->find(reason), std::string::npos) << *failed;
      for (const auto& [path, bytes] : players) EXPECT_TRUE(rig.kept(path, bytes)) << path;
      if (rig.record_fault()) {
        // Nothing went: the add-on's library and the player's copy stay where they were.
        EXPECT_EQ(rig.game.read(kDll), kHud.at(kDll));
        EXPECT_EQ(rig.game.read(rig.backup_ini), kPlayersIni);
      }

      rig.clear();
      const auto again = rig.attempt();
      EXPECT_FALSE(again) << *again;

      // Everything out: the add-on(s) switched off, or gone from the catalogue.
      if (step == Step::RunOn || rig.fault_in_install()) {
        const Route route = step == Step::Guard ? Route::Guard : step == Step::Retire ? Route::Retire : Route::Sync;
        if (rig.two_addons()) rig.app->settings.with([](Settings& s) { s.components["bar"] = false; });
        ASSERT_NO_FATAL_FAILURE(rig.take_out(route, "hud"));
      } else if (rig.two_addons()) {
        const Route route = step == Step::Guard ? Route::Guard : step == Step::Retire ? Route::Retire : Route::Sync;
        ASSERT_NO_FATAL_FAILURE(rig.take_out(route, "bar"));
      }
      for (const auto& [path, bytes] : players) EXPECT_EQ(rig.game.read(path), bytes) << path;
      EXPECT_FALSE(rig.game.has(".obryn_launcher/backup/hud"));
      EXPECT_EQ(files_of(rig.game), before);
    }
  }
}

}  // namespace
}  // namespace obryn
