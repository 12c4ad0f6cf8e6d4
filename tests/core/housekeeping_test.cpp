#include "core/update/housekeeping.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/hash/sha256.hpp"
#include "core/fs/replace.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/addon_takeout.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

using test::GameFolder;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

const std::string kSha(64, 'a');

AddonFacts addon(std::string id, std::string inject = "", Strings conflicts = {}, bool on = true) {
  return AddonFacts{std::move(id), on, std::move(inject), std::move(conflicts)};
}

void record(const InstallTarget& target, const Strings& paths, std::string channel = "x") {
  State s{"1", std::move(channel), {}};
  for (const auto& p : paths) s.files.push_back({p, 1, 1, test::recorded_digest(local_path(target.game_folder, p), kSha)});
  ASSERT_TRUE(write_state(target, s));
}

Strings entries_of(const std::filesystem::path& folder) {
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  return out;
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// remove_dll_leftovers from a reading of the game folder taken through `disk`.
std::expected<Strings, UpdateError> leftovers_gone(const std::filesystem::path& game,
                                                   const std::vector<AddonFacts>& addons, Disk& disk = real_disk()) {
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto reading = AddonReading::take(*dir, disk);
  if (!reading) return std::unexpected(reading.error());
  return remove_dll_leftovers(*reading, addons);
}

TEST(Housekeeping, ConflictsAndWanted) {
  GameFolder g;
  g.file("quellkit/lobbytally.dll");  // differs from the inject name only in case
  g.file("bin/Old.dll");
  g.file("Evil.dll");
  g.folder("bin/Folder.dll");
  auto a = addon("lobbytally", "LobbyTally.dll", {"bin/Old.dll", "bin/../Evil.dll", "bin/Folder.dll", "gone.dll"});
  EXPECT_EQ(find_conflicts(g.path(), a), Strings{"bin/Old.dll"});

  auto b = addon("scores", "Scores.dll", {"QUELLKIT/scores.dll"});
  g.file("quellkit/Scores.dll");
  // The case-insensitive repeat keeps the catalogue's spelling, which names no file here.
  EXPECT_EQ(find_conflicts(g.path(), b), Strings{});

  auto clean = addon("clean", "", {"none.dll"}, false);
  EXPECT_FALSE(component_wanted(g.path(), a, {}));                 // on by default, conflict present
  EXPECT_FALSE(component_wanted(g.path(), clean, {}));             // off by default
  EXPECT_TRUE(component_wanted(g.path(), clean, {{"clean", true}}));
  EXPECT_FALSE(component_wanted(g.path(), addon("d"), {{"d", false}}));
}

TEST(Housekeeping, OldCopiesListEachPathOnceInFirstSpelling) {
  GameFolder g;
  g.file("bin/x.dll");
  g.file("LobbyTally/LobbyTally.dll");
  auto copies = find_old_copies(g.path(), {addon("a", "", {"bin/x.dll"}), addon("b", "", {"BIN/X.DLL", "bin/x.dll"})});
  EXPECT_EQ(copies, (Strings{"bin/x.dll", "LobbyTally/LobbyTally.dll"}));
}

TEST(Housekeeping, PrepareMovesOldCopiesWithTheirSettings) {
  GameFolder g;
  g.file("bin/x.dll", "lib");
  g.file("bin/x.ini", "cfg");
  g.file("quellkit/Tally.dll");
  g.file("winmm.dll", "quellkit loader");
  auto moved = prepare_game_folder(g.path(), {addon("a", "", {"bin/x.dll"}), addon("t", "Tally.dll")}, 77).moved;
  EXPECT_EQ(moved, (Strings{"bin/x.dll", "bin/x.ini", "quellkit/Tally.dll", "winmm.dll"}));
  EXPECT_EQ(g.read(".obryn_cache/old-addons-77/bin/x.dll"), "lib");
  EXPECT_EQ(g.read(".obryn_cache/old-addons-77/bin/x.ini"), "cfg");
  // Step order: the quellkit library was already moved, so the folder is empty and the loader goes.
  EXPECT_FALSE(g.has("winmm.dll"));
  EXPECT_FALSE(g.has("quellkit"));
}

TEST(Housekeeping, PrepareQuellkitLoaderTable) {
  struct Case {
    std::string what;
    Strings quellkit;  // files in the quellkit folder; empty: an empty folder
    std::string loader;
    bool loader_moved;
    bool folder_left;
  };
  const std::vector<Case> cases = {
      {"a library in quellkit keeps the loader", {"Other.DLL"}, "quellkit", false, true},
      {"an empty quellkit moves a quellkit loader", {}, "xx quellkit xx", true, false},
      {"a foreign loader stays", {}, "something else", false, false},
      {"a non-library file keeps the folder", {"notes.txt"}, "quellkit", true, true},
  };
  for (const auto& c : cases) {
    GameFolder g;
    g.folder("quellkit");
    for (const auto& f : c.quellkit) g.file("quellkit/" + f);
    g.file("winmm.dll", c.loader);
    g.file("README_EN.txt", "quellkit readme");
    auto moved = prepare_game_folder(g.path(), {}, 5).moved;
    EXPECT_EQ(g.has("winmm.dll"), !c.loader_moved) << c.what;
    EXPECT_EQ(g.has("quellkit"), c.folder_left) << c.what;
    EXPECT_EQ(g.has("README_EN.txt"), c.quellkit.size() == 1 && c.quellkit[0] == "Other.DLL") << c.what;
  }
}

TEST(Housekeeping, PrepareClearsALobbyTallyFolderWithoutLibrary) {
  GameFolder g;
  g.file("LobbyTally/LobbyTally.ini", "i");
  g.file("LobbyTally/notes.txt", "n");
  auto moved = prepare_game_folder(g.path(), {}, 9).moved;
  EXPECT_EQ(sorted(moved), (Strings{"LobbyTally/LobbyTally.ini", "LobbyTally/notes.txt"}));
  EXPECT_FALSE(g.has("LobbyTally"));
  EXPECT_EQ(g.read(".obryn_cache/old-addons-9/LobbyTally/notes.txt"), "n");

  GameFolder h;  // the library and its settings go first, then the rest of the folder
  h.file("LobbyTally/LobbyTally.dll");
  h.file("LobbyTally/LobbyTally.ini");
  h.file("LobbyTally/rest.txt");
  moved = prepare_game_folder(h.path(), {}, 9).moved;
  EXPECT_EQ(moved, (Strings{"LobbyTally/LobbyTally.dll", "LobbyTally/LobbyTally.ini", "LobbyTally/rest.txt"}));
  EXPECT_FALSE(h.has("LobbyTally"));

  GameFolder k;  // another library in the folder keeps it
  k.file("LobbyTally/Helper.dll");
  k.file("LobbyTally/notes.txt");
  EXPECT_TRUE(prepare_game_folder(k.path(), {}, 9).moved.empty());
  EXPECT_TRUE(k.has("LobbyTally/notes.txt"));
}

TEST(Housekeeping, PrepareNeverMovesThroughALink) {
  GameFolder g;
  test::write_file(g.outside() / "x.dll", "canary");
  g.link("linked", g.outside());
  g.link(".obryn_cache", g.outside());  // the destination may not leave the game folder either
  g.file("bin/y.dll");
  auto moved = prepare_game_folder(g.path(), {addon("a", "", {"linked/x.dll", "bin/y.dll"})}, 1).moved;
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(test::read_file(g.outside() / "x.dll"), "canary");
  EXPECT_TRUE(g.has("bin/y.dll"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g.outside()), {}), 1);
}

TEST(Housekeeping, RemoveDllLeftoversTable) {
  GameFolder g;
  // Only the launcher's own names beside a known library go: "{library}.old", ".bak" and the
  // like are the player's.
  for (const char* f : {"LobbyTally.dll.old", "LobbyTally.dll", "LobbyTally.dll.", "Unknown.dll.obrynold",
                        "Own.dll.obrynupd", "LobbyTally.dll.obrynold", "loadscoreboard.DLL.obrynupd",
                        "Comp.dll.obryncopy.0123456789abcdef", "Comp.dll.bak", "loadscoreboard.DLL.tmp", "notes.txt"})
    g.file(std::string("Obryn_DLLs/") + f);
  g.folder("Obryn_DLLs/Folder.dll.obrynold");
  record(game_target(g.path()), {"Obryn_DLLs/OWN.dll"});
  record(*component_target(g.path(), "gone"), {"Obryn_DLLs/comp.dll"});
  auto removed = leftovers_gone(g.path(), {addon("lobbytally", "LobbyTally.dll"), addon("own", "Own.dll")});
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(sorted(*removed), (Strings{"Obryn_DLLs/Comp.dll.obryncopy.0123456789abcdef", "Obryn_DLLs/LobbyTally.dll.obrynold",
                                       "Obryn_DLLs/loadscoreboard.DLL.obrynupd"}));
  for (const char* kept : {"LobbyTally.dll.old", "LobbyTally.dll", "LobbyTally.dll.", "Unknown.dll.obrynold",
                           "Own.dll.obrynupd", "Comp.dll.bak", "loadscoreboard.DLL.tmp", "notes.txt"})
    EXPECT_TRUE(g.has(std::string("Obryn_DLLs/") + kept)) << kept;

  GameFolder h;  // a linked library folder is never swept
  test::write_file(h.outside() / "LobbyTally.dll.old", "canary");
  h.link("Obryn_DLLs", h.outside());
  EXPECT_EQ(leftovers_gone(h.path(), {addon("lobbytally", "LobbyTally.dll")}), Strings{});
  EXPECT_TRUE(std::filesystem::exists(h.outside() / "LobbyTally.dll.old"));
}

// The mod's own library name is told from its record: a record or a listing that cannot be read
// deletes nothing and names what could not be read; read again, the leftover goes and nothing else.
TEST(Housekeeping, RemoveDllLeftoversDeletesNothingPastAFailedRead) {
  const auto make = [](GameFolder& g) {
    g.file("Obryn_DLLs/Tuning.dll", "the mod's");
    g.file("Obryn_DLLs/Tuning.dll.config", "the mod's settings");
    g.file("Obryn_DLLs/Tuning.dll.mine", "the player's");
    g.file("Obryn_DLLs/Gone.dll.obrynold", "a leftover");
    record(game_target(g.path()), {"Obryn_DLLs/Tuning.dll", "Obryn_DLLs/Tuning.dll.config"});
    record(*component_target(g.path(), "gone"), {"Obryn_DLLs/Gone.dll"});
  };
  const std::vector<AddonFacts> addons = {addon("tuning", "Tuning.dll")};
  const auto untouched = [](const GameFolder& g, const std::string& what) {
    EXPECT_EQ(g.read("Obryn_DLLs/Tuning.dll.mine"), "the player's") << what;
    EXPECT_EQ(g.read("Obryn_DLLs/Tuning.dll.config"), "the mod's settings") << what;
  };
  {
    GameFolder g;
    make(g);
    g.file(".obryn_launcher/state.json", g.read(".obryn_launcher/state.json").substr(0, 30));  // cut short
    auto gone = leftovers_gone(g.path(), addons);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().display().find(".obryn_launcher/state.json"), std::string::npos) << gone.error().display();
    untouched(g, "cut short");
    EXPECT_TRUE(g.has("Obryn_DLLs/Gone.dll.obrynold"));
  }
  test::FaultyDisk probe;
  {
    GameFolder g;
    make(g);
    ASSERT_EQ(leftovers_gone(g.path(), addons, probe), Strings{"Obryn_DLLs/Gone.dll.obrynold"});
  }
  const int reads = probe.calls(test::kDiskReads);
  test::FaultyDisk disk;
  test::each_failed_call(test::kDiskReads, reads, {EMFILE, EIO}, [&](const std::string& what, const test::NthCall& fault) {
    GameFolder g;
    make(g);
    disk.refuse = fault.refusal();
    auto gone = leftovers_gone(g.path(), addons, disk);
    const std::string failed = std::filesystem::path(fault.path()).filename().string();
    ASSERT_FALSE(failed.empty()) << what;
    if (!gone) {
      EXPECT_NE(gone.error().display().find(failed), std::string::npos) << what << ": " << gone.error().display();
      EXPECT_TRUE(g.has("Obryn_DLLs/Gone.dll.obrynold")) << what;
    }
    untouched(g, what);
    disk.refuse = nullptr;
    const Strings left = g.has("Obryn_DLLs/Gone.dll.obrynold") ? Strings{"Obryn_DLLs/Gone.dll.obrynold"} : Strings{};
    EXPECT_EQ(leftovers_gone(g.path(), addons, disk), left) << what;
    untouched(g, what);
    EXPECT_FALSE(g.has("Obryn_DLLs/Gone.dll.obrynold")) << what;
  });
}

TEST(Housekeeping, RetireRemovesAnAddonThatLeftTheCatalogue) {
  GameFolder g;
  g.file("Obryn.launchconfig", "InjectedFiles=Keep.dll, Gone.dll\n");
  g.file("Obryn_DLLs/Gone.dll");
  g.file("Obryn_DLLs/Gone.ini");
  g.file("Data/orig.txt", "the add-on's");
  g.file("Data/edited.txt", "edited by the player");
  g.file("Obryn_DLLs/LoadScoreboard.dll");
  g.file(".obryn_launcher/backup/gone/Data/orig.txt", "original");
  // A copy of a path the record does not list: the add-on never wrote over it.
  g.file(".obryn_launcher/backup/gone/Data/edited.txt", "before the edit");
  // A backup copy killed part-way left its temporary: no file of the player's to put back.
  {
    UniqueFd data(::open((g / ".obryn_launcher/backup/gone/Data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto cut = create_unique_temp_at(data.get(), backup_temp_prefix("ui.sga"));
    ASSERT_TRUE(cut);
    ASSERT_EQ(::write(cut->fd.get(), "half", 4), 4);
  }
  record(game_target(g.path()), {"Obryn.launchconfig"}, "stable");
  record(*component_target(g.path(), "gone"), {"Obryn_DLLs/Gone.dll", "Obryn_DLLs/Gone.ini", "Data/orig.txt"});
  record(*component_target(g.path(), "keep"), {"Obryn_DLLs/Keep.dll"});

  auto messages = retire_obsolete_addons(g.path(), {addon("keep", "Keep.dll")});
  EXPECT_EQ(messages, (Strings{"gone: Obryn_DLLs/Gone.dll", "gone: Obryn_DLLs/Gone.ini", "gone: Data/orig.txt",
                               "retired: Obryn_DLLs/LoadScoreboard.dll"}));
  EXPECT_FALSE(g.has("Obryn_DLLs/Gone.dll"));
  EXPECT_FALSE(g.has(".obryn_launcher/component-gone.json"));
  EXPECT_TRUE(g.has(".obryn_launcher/component-keep.json"));
  EXPECT_EQ(g.read("Data/orig.txt"), "original");
  EXPECT_EQ(g.read("Data/edited.txt"), "edited by the player");
  EXPECT_EQ(sorted(entries_of(g / "Data")), (Strings{"edited.txt", "orig.txt"}));
  EXPECT_FALSE(g.has(".obryn_launcher/backup/gone"));
  EXPECT_EQ(g.read("Obryn.launchconfig"), "InjectedFiles=Keep.dll\n");
  // The edited launch configuration is re-recorded, so the next update keeps it.
  auto now = file_size_mtime(g / "Obryn.launchconfig");
  auto state = read_state_checked(game_target(g.path())).value();
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files[0].size, now->size);
  EXPECT_EQ(state.files[0].mtime, now->mtime);
}

// A file another install records stays theirs. The player's copy of a path the game files
// record goes; one of a path another add-on records passes to that add-on's backup and comes
// back when that add-on goes. A path spelled in other letter case is another file.
TEST(Housekeeping, RetireKeepsSharedFilesAndHandsThePlayersCopyOn) {
  GameFolder g;
  g.file("Obryn/shared.txt", "the mod's");
  g.file("Obryn_DLLs/LoadScoreboard.dll");
  g.file("Obryn.launchconfig", "InjectedFiles=LoadScoreboard.dll\n");
  g.file("Obryn_DLLs/Both.ini", "the newer add-on's");
  g.file("obryn_dlls/both.ini", "the old add-on's");
  g.file(".obryn_launcher/backup/old/Obryn/shared.txt", "before the mod");
  g.file(".obryn_launcher/backup/old/Obryn_DLLs/Both.ini", "the player's");
  g.file(".obryn_launcher/backup/old/obryn_dlls/both.ini", "the player's other file");
  g.file(".obryn_launcher/backup/newer/Obryn_DLLs/Both.ini", "the old add-on's");  // left by an older launcher
  record(game_target(g.path()), {"Obryn/shared.txt"});
  record(*component_target(g.path(), "old"), {"Obryn/shared.txt", "Obryn_DLLs/Both.ini", "obryn_dlls/both.ini"});
  record(*component_target(g.path(), "newer"), {"Obryn_DLLs/Both.ini"});

  auto messages = retire_obsolete_addons(g.path(), {addon("scores", "LoadScoreboard.dll"), addon("newer")});
  EXPECT_EQ(messages, Strings{"old: obryn_dlls/both.ini"});
  EXPECT_EQ(g.read("Obryn/shared.txt"), "the mod's");
  EXPECT_EQ(g.read("Obryn_DLLs/Both.ini"), "the newer add-on's");
  EXPECT_EQ(g.read("obryn_dlls/both.ini"), "the player's other file");
  EXPECT_FALSE(g.has(".obryn_launcher/component-old.json"));
  EXPECT_FALSE(g.has(".obryn_launcher/backup/old"));
  EXPECT_EQ(g.read(".obryn_launcher/backup/newer/Obryn_DLLs/Both.ini"), "the player's");
  EXPECT_TRUE(g.has("Obryn_DLLs/LoadScoreboard.dll"));
  EXPECT_EQ(g.read("Obryn.launchconfig"), "InjectedFiles=LoadScoreboard.dll\n");

  (void)retire_obsolete_addons(g.path(), {addon("scores", "LoadScoreboard.dll")});
  EXPECT_EQ(g.read("Obryn_DLLs/Both.ini"), "the player's");
  EXPECT_FALSE(g.has(".obryn_launcher/backup"s + "/newer"));
}

// An older launcher backed up the first add-on's file into the second's backup when the second
// wrote over it. Whichever goes first, the player's copy (in the first add-on's backup) is the
// one that comes back once both are gone.
TEST(Housekeeping, RetireFindsThePlayersCopyAmongCopiesAnOlderLauncherStacked) {
  const std::string path = "Obryn_DLLs/Both.ini";
  for (const bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first add-on out first" : "second add-on out first");
    GameFolder g;
    g.file(path, "the second add-on's");
    g.file(".obryn_launcher/backup/first/" + path, "the player's");
    g.file(".obryn_launcher/backup/second/" + path, "the first add-on's");
    for (const auto& [id, bytes] : {std::pair<std::string, std::string>{"first", "the first add-on's"},
                                    {"second", "the second add-on's"}}) {
      State s{"1", id, {{path, 1, 1, hex_lower(sha256(bytes))}}};
      ASSERT_TRUE(write_state(*component_target(g.path(), id), s));
    }
    (void)retire_obsolete_addons(g.path(), {addon(first_goes_first ? "second" : "first")});
    EXPECT_EQ(g.read(path), "the second add-on's");
    // The install that keeps the path runs before the next step, so its own file stands there
    // (keeper_runs): a copy goes back only over bytes the launcher placed.
    if (!first_goes_first) g.file(path, "the first add-on's");
    (void)retire_obsolete_addons(g.path(), {});
    EXPECT_EQ(g.read(path), "the player's");
    EXPECT_FALSE(g.has(".obryn_launcher/backup/first"));
    EXPECT_FALSE(g.has(".obryn_launcher/backup/second"));
  }
}

// Nothing is put back from a backup no record stands for: a run cut before its record wrote
// over nothing. Such a folder goes, whether or not its add-on is still in the catalogue.
TEST(Housekeeping, RetireDropsTheBackupsNoRecordStandsFor) {
  GameFolder g;
  g.file("Obryn_DLLs/Tuning.ini", "fov=100");
  g.file(".obryn_launcher/backup/cut/Obryn_DLLs/Tuning.ini", "fov=90");
  g.file(".obryn_launcher/backup/listed/Obryn_DLLs/Tuning.ini", "fov=90");
  g.file(".obryn_launcher/backup/keep/Obryn_DLLs/Keep.ini", "the player's");
  g.file(".obryn_launcher/backup/ke.ep/Obryn_DLLs/Keep.ini", "no add-on's");
  g.file(".obryn_launcher/backup/stray", "a file");
  record(*component_target(g.path(), "keep"), {"Obryn_DLLs/Keep.ini"});
  g.file(".obryn_launcher/component-listed.json", "{}");  // a record that lists nothing
  // A record cut short may list anything: its backup is no stale one.
  g.file(".obryn_launcher/backup/broken/Obryn_DLLs/Presets.ini", "the player's");
  g.file(".obryn_launcher/component-broken.json", "{\"version\": \"1\", \"files\": [{\"pa");

  (void)retire_obsolete_addons(g.path(), {addon("keep"), addon("cut"), addon("listed"), addon("broken")});
  EXPECT_EQ(g.read("Obryn_DLLs/Tuning.ini"), "fov=100");
  EXPECT_EQ(entries_of(g / ".obryn_launcher/backup"), (Strings{"broken", "keep"}));
  EXPECT_EQ(g.read(".obryn_launcher/backup/keep/Obryn_DLLs/Keep.ini"), "the player's");
}

// A copy put back is done only once it is on disk: a flush that fails keeps the record and the
// backup, and the take-out answers which file and why; the next one completes it.
TEST(Housekeeping, ATakeOutWhoseCopyIsNotOnDiskKeepsItsRecordAndBackup) {
  GameFolder g;
  g.file("Obryn_DLLs/Tuning.ini", "the add-on's");
  g.file(".obryn_launcher/backup/hud/Obryn_DLLs/Tuning.ini", "the player's");
  g.file(".obryn_launcher/backup/hud/Obryn/deep/Made.ini", "the player's too");
  record(*component_target(g.path(), "hud"), {"Obryn_DLLs/Tuning.ini", "Obryn/deep/Made.ini"});
  test::FaultyDisk disk;
  disk.refuse = test::refuse_at(test::DiskCall::Sync, [](const std::string&) { return std::make_error_code(std::errc::io_error); });

  const auto failed = take_out_addon(g.path(), "hud", disk);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Disk: Obryn/deep/Made.ini: cannot be put back from the backup of hud: "s +
                                          std::make_error_code(std::errc::io_error).message());
  EXPECT_TRUE(g.has(".obryn_launcher/component-hud.json"));
  EXPECT_EQ(g.read(".obryn_launcher/backup/hud/Obryn_DLLs/Tuning.ini"), "the player's");

  disk.refuse = nullptr;
  const int before = disk.syncs.load();
  ASSERT_TRUE(take_out_addon(g.path(), "hud", disk));
  EXPECT_EQ(g.read("Obryn_DLLs/Tuning.ini"), "the player's");
  EXPECT_EQ(g.read("Obryn/deep/Made.ini"), "the player's too");
  EXPECT_FALSE(g.has(".obryn_launcher/component-hud.json"));
  EXPECT_FALSE(g.has(".obryn_launcher/backup/hud"));
  // Each file and its folder; "Obryn" and "deep" were made: each flushed into its parent.
  EXPECT_EQ(disk.syncs.load() - before, 6);
}

TEST(Housekeeping, RetireNeverDeletesOutsideTheGameFolder) {
  GameFolder g;
  test::write_file(g.outside() / "canary.dll", "canary");
  g.link("linked", g.outside());
  g.folder(".obryn_launcher");
  // Hand-written state files: one climbs out with "../", one goes through a linked folder.
  g.file(".obryn_launcher/component-evil.json",
         "{\"version\":\"1\",\"channel\":\"evil\",\"files\":["
         "{\"path\":\"../outside/canary.dll\",\"size\":1,\"mtime\":1,\"sha\":\"s\"},"
         "{\"path\":\"linked/canary.dll\",\"size\":1,\"mtime\":1,\"sha\":\"s\"}]}");
  // A stray name whose id reduces to a catalogue add-on's must not reach that add-on's state.
  g.file(".obryn_launcher/component-ke.ep.json", "{}");
  record(*component_target(g.path(), "keep"), {"k.dll"});
  g.file("k.dll");

  auto messages = retire_obsolete_addons(g.path(), {addon("keep")});
  EXPECT_EQ(messages, Strings{});
  EXPECT_EQ(test::read_file(g.outside() / "canary.dll"), "canary");
  EXPECT_FALSE(g.has(".obryn_launcher/component-evil.json"));
  EXPECT_TRUE(g.has(".obryn_launcher/component-keep.json"));
  EXPECT_TRUE(g.has("k.dll"));
}

// The copies of `paths` put back as a take-out puts them back, with no digest known.
void put_back_copies(const GameDir& dir, std::string_view id, const std::set<std::string>& paths) {
  std::map<std::string, StateFile> unknown;
  for (const auto& path : paths) unknown.emplace(path, StateFile{});
  (void)restore_copies(dir, id, unknown, real_disk());
}

TEST(Housekeeping, BackupOnlyFromARealFolder) {
  GameFolder g;
  test::write_file(g.outside() / "stolen.txt", "outside");
  g.folder(".obryn_launcher/backup");
  g.link(".obryn_launcher/backup/evil", g.outside());
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  put_back_copies(*dir, "evil", {"stolen.txt"});
  EXPECT_TRUE(drop_backup(*dir, "evil", real_disk()));  // the link goes, never what it points to
  EXPECT_FALSE(g.has("stolen.txt"));
  EXPECT_TRUE(std::filesystem::exists(g.outside() / "stolen.txt"));

  g.file(".obryn_launcher/backup/other/a.txt", "a");
  put_back_copies(*dir, "../..", {"other/a.txt", "a.txt"});  // reduces to nothing: not the whole backup folder
  EXPECT_TRUE(drop_backup(*dir, "../..", real_disk()));
  EXPECT_FALSE(g.has("other/a.txt"));
  EXPECT_TRUE(g.has(".obryn_launcher/backup/other/a.txt"));
  EXPECT_FALSE(backup_dir(g.path(), "./"));
  EXPECT_EQ(*backup_dir(g.path(), "a b"), g / ".obryn_launcher/backup/ab");
}

// A backup folder swapped for a link to a folder of the user's, back and forth, while copies
// are put back: the copy reads only through the folders it opened, so nothing from outside
// ever reaches the game folder. The swapper counts the links it put in while a copy ran; the
// rounds go on until some did (a run without one has shown nothing), with a ceiling against a
// machine that never lets the two meet.
TEST(Housekeeping, CopyBackNeverReadsThroughASwappedInLink) {
  GameFolder g;
  test::write_file(g.outside() / "sub/file.txt", "outside");
  test::write_file(g.outside() / "sub/only_outside.txt", "outside");
  g.file(".obryn_launcher/backup/hud/Obryn/sub/file.txt", "the player's");
  const std::set<std::string> paths = {"Obryn/sub/file.txt", "Obryn/sub/only_outside.txt"};
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);

  const auto sub = g / ".obryn_launcher/backup/hud/Obryn/sub";
  const auto aside = g / ".obryn_launcher/backup/hud/Obryn/sub.aside";
  std::atomic<bool> stop{false};
  std::atomic<bool> copying{false};
  std::atomic<int> met{0};  // links in place while a copy ran
  std::thread swapper([&] {
    while (!stop.load()) {
      std::error_code ec;
      std::filesystem::rename(sub, aside, ec);
      if (!ec) {
        std::filesystem::create_directory_symlink(g.outside() / "sub", sub, ec);
        if (!ec && copying.load()) ++met;
        std::filesystem::remove(sub, ec);
        std::filesystem::rename(aside, sub, ec);
      }
    }
  });
  const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (int i = 0; i < 2000 || (met.load() < 20 && std::chrono::steady_clock::now() < ceiling); ++i) {
    copying.store(true);
    put_back_copies(*dir, "hud", paths);
    copying.store(false);
    if (g.has("Obryn/sub/file.txt")) ASSERT_EQ(g.read("Obryn/sub/file.txt"), "the player's") << "round " << i;
    ASSERT_FALSE(g.has("Obryn/sub/only_outside.txt")) << "round " << i;
  }
  stop.store(true);
  swapper.join();
  EXPECT_GT(met.load(), 0) << "the swaps never met a copy";
  EXPECT_EQ(g.outside_snapshot().size(), 3u);  // the folder and its two files, untouched
}

}  // namespace
}  // namespace obryn
