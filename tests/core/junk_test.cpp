/*
 * Tests the game-folder clean-up, which moves unwanted items into a backup folder under
 * .obryn_cache named after the given time. Moved items include some fixed names at the top of the
 * folder and library-folder files that no wanted install record lists. It then takes libraries
 * that are no longer present out of every injected list and rewrites the record of a configuration
 * it edits. Records are written beforehand with record_junk_files; add-on facts and the user's
 * switches decide which component records count. Whatever could not be done is named in `stayed`.
 * A read that fails before anything moves fails the whole call.
 */
#include "core/update/junk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/update/state.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/immutable.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;
using Strings = std::vector<std::string>;

const std::string kJunkSha(64, 'a');
constexpr std::uint64_t kNow = 1700000000;
// The backup folder's name is "junk-" followed by the time passed in: 1700000000 gives
// ".obryn_cache/junk-1700000000".
const std::string kBackup = ".obryn_cache/junk-1700000000";

// Every path is recorded with size 1 and time 1 and a digest from recorded_digest. ASSERT inside a
// void helper only returns from the helper on failure; the test goes on.
void record_junk_files(const InstallTarget& target, const Strings& paths) {
  State s{"1", "main", {}};
  for (const auto& p : paths) s.files.push_back({p, 1, 1, test::recorded_digest(local_path(target.game_folder, p), kJunkSha)});
  ASSERT_TRUE(write_state(target, s));
}

// The bool is the add-on's default switch, which the map of user choices passed beside it
// overrides.
AddonFacts addon(std::string id, bool on) { return AddonFacts{std::move(id), on, "", {}}; }

// Shared.dll stays because the game's own record still lists it after hud is switched off, while
// Hud.dll, listed only by hud, moves. RoomGate.dll in the record keeps roomgate.dll, so names
// match case-insensitively. The unrecorded readme.txt and settings.ini stay, so not every
// unrecorded file is junk, and a folder named like a library is left alone.
TEST(CleanJunk, MovesWhatNoWantedInstallRecords) {
  GameFolder g;
  g.file("quellkit/q.dll");
  g.file("LobbyTally/LobbyTally.dll");
  g.file("winmm.dll", "loader");
  for (const char* name : {"Hud.dll", "Shared.dll", "roomgate.dll", "Map.dll", "x.dll.old", "y.bak.txt",
                           "z.off", "readme.txt", "settings.ini"})
    g.file(std::string("Obryn_DLLs/") + name, name);
  g.folder("Obryn_DLLs/folder.dll");
  record_junk_files(game_target(g.path()), {"Obryn_DLLs/RoomGate.dll", "Obryn_DLLs/Shared.dll"});
  record_junk_files(*component_target(g.path(), "hud"), {"Obryn_DLLs/Hud.dll", "Obryn_DLLs/Shared.dll"});
  record_junk_files(*component_target(g.path(), "map"), {"Obryn_DLLs/Map.dll"});

  // hud is on by default but switched off by the user; map is switched on.
  JunkResult r = clean_game_folder(g.path(), {addon("hud", true), addon("map", false)},
                                   {{"hud", false}, {"map", true}}, kNow).value();
  EXPECT_EQ(r.backup, (g.path() / kBackup).string());
  ASSERT_GE(r.moved.size(), 3u);
  // The top-level items come first in a fixed order; the library-folder entries follow in an order
  // the test does not fix, hence the sort below.
  EXPECT_EQ(Strings(r.moved.begin(), r.moved.begin() + 3), (Strings{"quellkit", "LobbyTally", "winmm.dll"}));
  Strings dlls(r.moved.begin() + 3, r.moved.end());
  std::sort(dlls.begin(), dlls.end());
  EXPECT_EQ(dlls, (Strings{"Obryn_DLLs/Hud.dll", "Obryn_DLLs/x.dll.old", "Obryn_DLLs/y.bak.txt",
                           "Obryn_DLLs/z.off"}));
  for (const auto& rel : r.moved) {
    EXPECT_FALSE(g.has(rel)) << rel;
    EXPECT_TRUE(g.has(kBackup + "/" + rel)) << rel;
  }
  // A moved item keeps its contents; g.file without contents writes "x".
  EXPECT_EQ(g.read(kBackup + "/quellkit/q.dll"), "x");
  for (const char* kept : {"Shared.dll", "roomgate.dll", "Map.dll", "readme.txt", "settings.ini", "folder.dll"})
    EXPECT_TRUE(g.has(std::string("Obryn_DLLs/") + kept)) << kept;
  EXPECT_TRUE(r.uninjected.empty());
}

TEST(CleanJunk, NothingToMoveStillNamesTheBackup) {
  GameFolder g;
  g.file("Obryn_DLLs/readme.txt");
  g.folder("winmm.dll");  // a folder by that name is no library
  JunkResult r = clean_game_folder(g.path(), {}, {}, kNow).value();
  // No folder under .obryn_cache is made when nothing moves, yet the backup path is still
  // reported.
  EXPECT_EQ(r, (JunkResult{(g.path() / kBackup).string(), {}, {}, {}}));
  EXPECT_FALSE(g.has(".obryn_cache"));
}

// C.dll is unrecorded, so it is moved and then counts as missing. B.dll was never there. Each
// missing name is reported once although B.dll is listed in two files. A.dll is recorded and stays
// listed, and the second line's D.dll is left in place by this run.
TEST(CleanJunk, MissingLibrariesLeaveTheInjectedList) {
  GameFolder g;
  const std::string config = "Name=Obryn\r\nInjectedFiles=A.dll, B.dll ,C.dll,\r\nInjectedFiles=D.dll\r\n";
  g.file("Obryn.launchconfig", config);
  g.file("Other.launchconfig", "InjectedFiles=B.dll\n");
  g.file("Obryn_DLLs/A.dll");
  g.file("Obryn_DLLs/C.dll");  // recorded by nothing: moved first, then missing
  record_junk_files(game_target(g.path()), {"Obryn_DLLs/A.dll", "Obryn.launchconfig"});

  JunkResult r = clean_game_folder(g.path(), {}, {}, kNow).value();
  EXPECT_EQ(r.moved, Strings{"Obryn_DLLs/C.dll"});
  EXPECT_EQ(r.uninjected, (Strings{"B.dll", "C.dll"}));
  EXPECT_EQ(g.read("Obryn.launchconfig"), "Name=Obryn\r\nInjectedFiles=A.dll\r\nInjectedFiles=D.dll\r\n");
  EXPECT_EQ(g.read("Other.launchconfig"), "InjectedFiles=\n");
  // The rewritten configuration stays recorded with its new size, so a check sees it unchanged.
  auto own = read_state_checked(game_target(g.path())).value();
  ASSERT_EQ(own.files.size(), 2u);
  // The configuration is the second entry written, and its recorded size follows the rewrite.
  EXPECT_EQ(own.files[1].size, fs::file_size(g / "Obryn.launchconfig"));
}

// What the clean-up was asked to do and could not is said, naming the item and the cause, and
// nothing that stayed is told as moved or taken out: a stray library that will not move, a
// library list that cannot be rewritten. A name that is not UTF-8 is a file like any other.
TEST(CleanJunk, WhatStaysIsNamedAndNothingStaysUnsaid) {
  struct Row {
    std::string what;
    std::string locked;  // made immutable for the clean-up
    Strings moved;
    Strings uninjected;
    Strings stayed;
  };
  const std::string refused = std::make_error_code(std::errc::operation_not_permitted).message();
  // When the library is locked, the list is still edited and the Latin-1-named file still moves.
  // When the list is locked, both libraries move and the stayed line chains the item, the file and
  // the write error.
  const std::vector<Row> rows = {
      {"a stray library that will not move", "Obryn_DLLs/Old.dll", {"Obryn_DLLs/Caf\xe9.dll"}, {"Gone.dll"},
       {"Obryn_DLLs/Old.dll: cannot be moved aside: " + refused}},
      {"a library list that cannot be rewritten", "Obryn.launchconfig",
       {"Obryn_DLLs/Caf\xe9.dll", "Obryn_DLLs/Old.dll"}, {},
       {"Gone.dll: cannot be taken out of the injected list: Obryn.launchconfig: cannot be written: " + refused}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameFolder g;
    g.file("Obryn.launchconfig", "InjectedFiles=Gone.dll\n");
    g.file("Obryn_DLLs/Old.dll", "stray");
    g.file("Obryn_DLLs/Caf\xe9.dll", "stray, named in Latin-1");
    test::Immutable locked(g / row.locked);
    // When this platform will not hold a file immutable the row cannot be shown, so the test is
    // skipped.
    if (!locked.held()) GTEST_SKIP() << "no immutable files here";

    JunkResult r = clean_game_folder(g.path(), {}, {}, kNow).value();
    Strings moved = r.moved;
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, row.moved);
    EXPECT_EQ(r.uninjected, row.uninjected);
    EXPECT_EQ(r.stayed, row.stayed);
    for (const auto& rel : r.moved) EXPECT_TRUE(g.has(kBackup + "/" + rel)) << rel;
    EXPECT_EQ(g.has("Obryn_DLLs/Old.dll"), row.locked == "Obryn_DLLs/Old.dll");
    // The list is untouched exactly when no name was reported as taken out.
    EXPECT_EQ(g.read("Obryn.launchconfig") == "InjectedFiles=Gone.dll\n", row.uninjected.empty());
  }
}

// A launch configuration that cannot be read is said, never taken for one that lists nothing;
// read again, the missing library leaves it.
TEST(CleanJunk, AnUnreadableLaunchConfigurationIsSaid) {
  GameFolder g;
  g.file("Obryn.launchconfig", "InjectedFiles=Core.dll, Gone.dll\n");
  g.file("Obryn_DLLs/Core.dll", "core");
  record_junk_files(game_target(g.path()), {"Obryn_DLLs/Core.dll"});
  test::FaultyDisk disk;
  const std::string config = (g / "Obryn.launchconfig").string();
  // Only opening the configuration fails, with an I/O error; every other open succeeds. The call
  // still succeeds, reports nothing taken out and names the file in `stayed`.
  disk.refuse = test::refuse_at(test::DiskCall::Open, [&](const std::string& path) {
    return path == config ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  JunkResult r = clean_game_folder(g.path(), {}, {}, kNow, disk).value();
  EXPECT_EQ(r.uninjected, Strings{});
  EXPECT_EQ(r.stayed, Strings{"Obryn.launchconfig: cannot be read: " + std::make_error_code(std::errc::io_error).message()});
  disk.refuse = nullptr;
  r = clean_game_folder(g.path(), {}, {}, kNow, disk).value();
  EXPECT_EQ(r.uninjected, Strings{"Gone.dll"});
  EXPECT_EQ(r.stayed, Strings{});
  // Core.dll is recorded and present, so only Gone.dll leaves the list.
  EXPECT_EQ(g.read("Obryn.launchconfig"), "InjectedFiles=Core.dll\n");
}

// The keep set and the library folder's listing are read before anything moves: a record or a
// listing that cannot be read moves nothing (never the mod's own library) and names what could
// not be read; read again, the clean-up moves exactly the junk.
TEST(CleanJunk, AFailedReadMovesNothing) {
  const auto make = [](GameFolder& g) {
    g.file("quellkit/q.dll", "package");
    g.file("Obryn_DLLs/RoomGate.dll", "the mod's");
    g.file("Obryn_DLLs/Hud.dll", "hud's");
    g.file("Obryn_DLLs/x.dll.old", "junk");
    record_junk_files(game_target(g.path()), {"Obryn_DLLs/RoomGate.dll"});
    record_junk_files(*component_target(g.path(), "hud"), {"Obryn_DLLs/Hud.dll"});
  };
  const std::vector<AddonFacts> addons = {addon("hud", true)};
  const Strings junk = {"quellkit", "Obryn_DLLs/x.dll.old"};
  const auto nothing_moved = [](const GameFolder& g, const std::string& what) {
    EXPECT_FALSE(g.has(".obryn_cache")) << what;
    for (const char* kept : {"quellkit/q.dll", "Obryn_DLLs/RoomGate.dll", "Obryn_DLLs/Hud.dll", "Obryn_DLLs/x.dll.old"})
      EXPECT_TRUE(g.has(kept)) << what << ": " << kept;
  };
  const auto exact = [&](const GameFolder& g, const JunkResult& r, const std::string& what) {
    EXPECT_EQ(r.moved, junk) << what;
    EXPECT_EQ(g.read("Obryn_DLLs/RoomGate.dll"), "the mod's") << what;
    EXPECT_EQ(g.read("Obryn_DLLs/Hud.dll"), "hud's") << what;
    EXPECT_EQ(g.read(kBackup + "/Obryn_DLLs/x.dll.old"), "junk") << what;
  };
  // Cutting a record to 20 bytes makes it unreadable: the call fails naming the record's path
  // below the game folder, and nothing is moved.
  for (const std::string record_file : {"state.json", "component-hud.json"}) {
    GameFolder g;
    make(g);
    const std::string rel = ".obryn_launcher/" + record_file;
    g.file(rel, g.read(rel).substr(0, 20));  // cut short
    auto r = clean_game_folder(g.path(), addons, {}, kNow);
    ASSERT_FALSE(r) << record_file;
    EXPECT_NE(r.error().display().find(rel), std::string::npos) << r.error().display();
    nothing_moved(g, record_file);
  }
  // A clean run through a counting disk gives the number of read calls, so each of them can be
  // failed in turn below.
  test::FaultyDisk probe;
  {
    GameFolder g;
    make(g);
    auto r = clean_game_folder(g.path(), addons, {}, kNow, probe);
    ASSERT_TRUE(r);
    exact(g, *r, "no fault");
  }
  const int reads = probe.calls(test::kDiskReads);
  test::FaultyDisk disk;
  // Each read fails once with each error in turn. The failure must name the file it was reading,
  // and a retry on the same folder must then end exact.
  test::each_failed_call(test::kDiskReads, reads, {EMFILE, EIO}, [&](const std::string& what, const test::NthCall& fault) {
    GameFolder g;
    make(g);
    disk.refuse = fault.refusal();
    auto r = clean_game_folder(g.path(), addons, {}, kNow, disk);
    ASSERT_FALSE(r) << what;
    EXPECT_NE(r.error().display().find(fs::path(fault.path()).filename().string()), std::string::npos)
        << what << ": " << r.error().display();
    nothing_moved(g, what);
    disk.refuse = nullptr;
    auto again = clean_game_folder(g.path(), addons, {}, kNow, disk);
    ASSERT_TRUE(again) << what;
    exact(g, *again, what);
  });
}

// Both runs use the same time and so the same backup folder. The second run's items get a ".1"
// suffix instead of overwriting the first, yet `moved` names them as they stood in the game
// folder.
TEST(CleanJunk, TwoCleanUpsInOneSecondKeepBoth) {
  GameFolder g;
  g.file("winmm.dll", "first");
  g.file("quellkit/a", "first");
  clean_game_folder(g.path(), {}, {}, kNow).value();
  g.file("winmm.dll", "second");
  g.file("quellkit/a", "second");
  JunkResult r = clean_game_folder(g.path(), {}, {}, kNow).value();
  EXPECT_EQ(r.moved, (Strings{"quellkit", "winmm.dll"}));
  EXPECT_EQ(g.read(kBackup + "/winmm.dll"), "first");
  EXPECT_EQ(g.read(kBackup + "/winmm.dll.1"), "second");
  EXPECT_EQ(g.read(kBackup + "/quellkit/a"), "first");
  EXPECT_EQ(g.read(kBackup + "/quellkit.1/a"), "second");
}

// A link to a file moves as a link, keeping its target, and the target is not touched. A link to a
// folder inside the library folder is neither entered nor moved, so its canary survives.
TEST(CleanJunk, LinksAreMovedAsLinksAndNeverEntered) {
  GameFolder g;
  test::write_file(g.outside() / "file.dll", "keep");
  test::write_file(g.outside() / "dlls/canary.dll", "keep");
  g.file("Obryn_DLLs/real.dll");
  g.link("Obryn_DLLs/Link.dll", g.outside() / "file.dll");
  g.link("Obryn_DLLs/sub", g.outside() / "dlls");
  JunkResult r = clean_game_folder(g.path(), {}, {}, kNow).value();
  std::sort(r.moved.begin(), r.moved.end());
  EXPECT_EQ(r.moved, (Strings{"Obryn_DLLs/Link.dll", "Obryn_DLLs/real.dll"}));
  EXPECT_EQ(test::read_file(g.outside() / "file.dll"), "keep");
  EXPECT_EQ(fs::read_symlink(g / (kBackup + "/Obryn_DLLs/Link.dll")), g.outside() / "file.dll");
  EXPECT_EQ(test::read_file(g.outside() / "dlls/canary.dll"), "keep");

  // A linked library folder, or a linked cache folder, moves nothing out of its place.
  GameFolder h;
  h.link("Obryn_DLLs", h.outside() / "dlls");
  test::write_file(h.outside() / "dlls/x.dll", "keep");
  // When the library folder itself is a link, nothing below it moves.
  EXPECT_TRUE(clean_game_folder(h.path(), {}, {}, kNow).value().moved.empty());
  EXPECT_TRUE(fs::exists(h.outside() / "dlls/x.dll"));
  h.file("winmm.dll");
  h.link(".obryn_cache", h.outside() / "cache");
  fs::create_directories(h.outside() / "cache");
  // When the cache folder is a link, nothing moves at all, not even winmm.dll, and the link's
  // target stays empty.
  EXPECT_TRUE(clean_game_folder(h.path(), {}, {}, kNow).value().moved.empty());
  EXPECT_TRUE(h.has("winmm.dll"));
  EXPECT_TRUE(fs::is_empty(h.outside() / "cache"));
}

}  // namespace
}  // namespace obryn
