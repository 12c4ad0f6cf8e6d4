#include "core/update/removal.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/tree_walk.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/immutable.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;
using Strings = std::vector<std::string>;

const std::string kSha(64, 'a');
constexpr std::uint64_t kNow = 1700000000;
const std::string kJunk = ".obryn_cache/junk-1700000000";

void record(const InstallTarget& target, const Strings& paths) {
  State s{"1", "main", {}};
  for (const auto& p : paths) s.files.push_back({p, 1, 1, test::recorded_digest(local_path(target.game_folder, p), kSha)});
  // Written as text so that records no reader would keep still reach the file.
  test::write_file(state_path(target), state_json(s));
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every entry below `root`, folders too, relative and sorted.
Strings entries_below(const fs::path& root) {
  Strings out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  return sorted(out);
}

TEST(Removal, TopLevelFilesGoByNameAndPatchLoaderByContent) {
  GameFolder g;
  g.file("DOW2.exe");
  for (const char* name : {"Obryn.exe", "OBRYN_loader.lua", "obryn.launchconfig.bak", "obryn.module",
                           "Obryn.Cullsphere", "obrynicon.ico", "WINMM.DLL"})
    g.file(name, std::string("quellkit loader"));
  for (const char* name : {"Obryn.dll", "readme_obryn.txt", "Elite.launchconfig", "obry.lua", "winmm.dll"})
    g.file(name, "plain");
  g.folder("obryn.lua");
  g.file("obryn.lua/inside.txt");
  g.file("bin/Obryn.exe");  // not in the top level

  auto r = remove_mod(g.path(), {}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(sorted(r->removed), sorted({"Obryn.exe", "OBRYN_loader.lua", "obryn.launchconfig.bak",
                                       "obryn.module", "Obryn.Cullsphere", "obrynicon.ico", "WINMM.DLL"}));
  for (const char* kept : {"DOW2.exe", "Obryn.dll", "readme_obryn.txt", "Elite.launchconfig", "obry.lua",
                           "winmm.dll", "obryn.lua/inside.txt", "bin/Obryn.exe"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_FALSE(g.has("Obryn.exe"));
}

TEST(Removal, InstalledFilesBackupsAndFoldersInOrder) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga", "mod's copy");
  g.file("Obryn/data/main.sga");
  g.file("Obryn.module");
  g.file("Obryn_DLLs/Hud.dll");
  g.file(".obryn_cache/" + kSha);
  g.file(".obryn_cache/manifests/1.manifest");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(game_target(g.path()), {"Obryn/data/main.sga", "Obryn.module", "gone.txt"});
  record(*component_target(g.path(), "hud"), {"Obryn_DLLs/Hud.dll", "GameAssets/ui.sga"});

  auto r = remove_mod(g.path(), {"hud", "never-installed"}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 4u);
  EXPECT_EQ(r->removed, (Strings{"Obryn", "Obryn_DLLs", ".obryn_cache", ".obryn_launcher"}));
  EXPECT_EQ(r->moved, Strings{});
  EXPECT_EQ(r->moved_to, "");
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "game's own");
  for (const char* gone : {"Obryn", "Obryn_DLLs", ".obryn_cache", ".obryn_launcher", "Obryn.module"})
    EXPECT_FALSE(g.has(gone)) << gone;
  EXPECT_TRUE(g.has("DOW2.exe"));
}

// Only what the records hold and the launcher's own temporaries go with the mod's folders:
// every other file there is the player's (notes, a library of their own at a switched-off
// add-on's name, a file a take-out just gave back) and is moved aside, under its path.
TEST(Removal, ThePlayersFilesInTheModsFoldersAreMovedAside) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn/data/main.sga", "the mod's");
  g.file("Obryn_DLLs/MyNotes.txt", "notes");
  g.file("Obryn_DLLs/Tuning.dll", "the player's own library");
  g.file("Obryn_DLLs/Shared.dll", "hud's");
  g.file(".obryn_launcher/backup/hud/Obryn_DLLs/Shared.dll", "the player's shared");
  g.file("Obryn_DLLs/Hud.dll.obrynupd", "a rebuild cut short");
  g.file("Obryn/data/main.sga.obryncopy.0123456789abcdef", "a copy cut short");
  g.file("Obryn_Test/x", "test data");
  g.file("quellkit/old.dll", "the package");
  record(game_target(g.path()), {"Obryn/data/main.sga"});
  record(*component_target(g.path(), "hud"), {"Obryn_DLLs/Shared.dll"});

  auto r = remove_mod(g.path(), {"hud", "tuning"}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 2u);  // the mod's main.sga and hud's Shared.dll
  EXPECT_EQ(r->removed, (Strings{"Obryn", "Obryn_Test", "Obryn_DLLs", "quellkit", ".obryn_launcher"}));
  EXPECT_EQ(r->moved_to, kJunk);
  EXPECT_EQ(sorted(r->moved), sorted({"Obryn_Test/x", "Obryn_DLLs/MyNotes.txt", "Obryn_DLLs/Tuning.dll",
                                      "Obryn_DLLs/Shared.dll", "quellkit/old.dll"}));
  EXPECT_EQ(entries_below(g / ".obryn_cache"),
            (Strings{"junk-1700000000", "junk-1700000000/Obryn_DLLs", "junk-1700000000/Obryn_DLLs/MyNotes.txt",
                     "junk-1700000000/Obryn_DLLs/Shared.dll", "junk-1700000000/Obryn_DLLs/Tuning.dll",
                     "junk-1700000000/Obryn_Test", "junk-1700000000/Obryn_Test/x", "junk-1700000000/quellkit",
                     "junk-1700000000/quellkit/old.dll"}));
  EXPECT_EQ(g.read(kJunk + "/Obryn_DLLs/MyNotes.txt"), "notes");
  EXPECT_EQ(g.read(kJunk + "/Obryn_DLLs/Tuning.dll"), "the player's own library");
  EXPECT_EQ(g.read(kJunk + "/Obryn_DLLs/Shared.dll"), "the player's shared");
  for (const char* gone : {"Obryn", "Obryn_DLLs", "Obryn_Test", "quellkit", ".obryn_launcher"})
    EXPECT_FALSE(g.has(gone)) << gone;
}

// What a clean-up or the launch guard moved aside is the player's: the cache folder keeps it and
// goes only when nothing else is left in it.
TEST(Removal, TheCacheKeepsThePlayersMovedAsideFiles) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file(".obryn_cache/" + kSha);
  g.file(".obryn_cache/manifests/1.manifest");
  g.file(".obryn_cache/junk-1700000000/winmm.dll", "theirs");
  g.file(".obryn_cache/old-addons-1700000001/Obryn_DLLs/Tuning.dll", "theirs");

  auto r = remove_mod(g.path(), {}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, Strings{});
  EXPECT_EQ(entries_below(g / ".obryn_cache"),
            (Strings{"junk-1700000000", "junk-1700000000/winmm.dll", "old-addons-1700000001",
                     "old-addons-1700000001/Obryn_DLLs", "old-addons-1700000001/Obryn_DLLs/Tuning.dll"}));
}

// An add-on the catalogue dropped is still installed over the player's file: removing the mod
// gives that file back before its backup goes with the state folder.
TEST(Removal, AnAddonTheCatalogueDroppedGivesItsCopiesBack) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("GameAssets/ui.sga", "the add-on's");
  g.file(".obryn_launcher/backup/retired/GameAssets/ui.sga", "the player's");
  record(*component_target(g.path(), "retired"), {"GameAssets/ui.sga"});

  auto r = remove_mod(g.path(), {"hud"}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 1u);
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "the player's");
  EXPECT_FALSE(g.has(".obryn_launcher"));
}

// An add-on whose copies cannot be put back (here a folder stands where the player's file goes)
// fails the removal, named with why, and nothing past the take-outs goes; with the cause gone
// the next removal completes and gives the player's file back.
TEST(Removal, AnAddonThatCannotBeTakenOutStopsTheRemoval) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn.module");
  g.file("Obryn/data/main.sga");
  g.file(".obryn_cache/" + kSha);
  g.file("GameAssets/ui.sga/inside", "a folder where the file was");
  g.file("Obryn_DLLs/Other.dll");
  g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "game's own");
  record(game_target(g.path()), {"Obryn/data/main.sga"});
  record(*component_target(g.path(), "hud"), {"GameAssets/ui.sga"});
  record(*component_target(g.path(), "other"), {"Obryn_DLLs/Other.dll"});

  auto r = remove_mod(g.path(), {"hud", "other"}, kNow);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().failures.size(), 1u);
  EXPECT_EQ(r.error().failures[0].id, "hud");
  EXPECT_NE(r.error().failures[0].error.text.find("GameAssets/ui.sga"), std::string::npos) << r.error().failures[0].error.text;
  for (const char* kept : {"Obryn.module", "Obryn/data/main.sga", ".obryn_cache", ".obryn_launcher/state.json",
                           ".obryn_launcher/component-hud.json"})
    EXPECT_TRUE(g.has(kept)) << kept;
  EXPECT_EQ(g.read(".obryn_launcher/backup/hud/GameAssets/ui.sga"), "game's own");
  // The add-on that could go went.
  EXPECT_FALSE(g.has("Obryn_DLLs/Other.dll"));
  EXPECT_FALSE(g.has(".obryn_launcher/component-other.json"));

  fs::remove_all(g / "GameAssets/ui.sga");
  r = remove_mod(g.path(), {"hud", "other"}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(g.read("GameAssets/ui.sga"), "game's own");
  for (const char* gone : {"Obryn.module", "Obryn", ".obryn_cache", ".obryn_launcher"}) EXPECT_FALSE(g.has(gone)) << gone;
}

// A folder of the mod whose listing fails may hold anything: it stays, and the removal fails
// naming it rather than telling it removed; with the cause gone the next removal completes.
TEST(Removal, AFolderThatCannotBeListedFailsTheRemovalNamingIt) {
  struct Row {
    std::string folder;  // the one whose listing fails, "" for the game folder
    std::string stays;   // what stays of it
  };
  for (const Row& row : std::vector<Row>{{"Obryn_DLLs/sub", "Obryn_DLLs/sub"},
                                         {".obryn_cache", ".obryn_cache/" + kSha},
                                         {"", "Obryn.module"}}) {
    SCOPED_TRACE(row.folder);
    GameFolder g;
    g.file("DOW2.exe");
    g.file("Obryn.module");
    g.file("Obryn_DLLs/sub/a.dll");
    g.file(".obryn_cache/" + kSha);
    record(game_target(g.path()), {"Obryn_DLLs/sub/a.dll"});
    const std::string refused = fs::weakly_canonical(g / row.folder).string();
    test::FaultyDisk disk;
    disk.refuse = test::refuse_at(test::DiskCall::List, [&](const std::string& folder) {
      return fs::weakly_canonical(folder).string() == refused ? std::make_error_code(std::errc::permission_denied)
                                                               : std::error_code{};
    });

    auto r = remove_mod(g.path(), {}, kNow, disk);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().failures.size(), 1u);
    const std::string named = row.folder.empty() ? g.path().string() : row.folder;
    EXPECT_EQ(r.error().failures[0].error.text, named + ": cannot be read: Permission denied");
    EXPECT_TRUE(g.has(row.stays));

    disk.refuse = nullptr;
    ASSERT_TRUE(remove_mod(g.path(), {}, kNow, disk));
    for (const char* gone : {"Obryn.module", "Obryn_DLLs", ".obryn_cache"}) EXPECT_FALSE(g.has(gone)) << gone;
    EXPECT_TRUE(g.has("DOW2.exe"));
  }
}

// A part of the mod that will not go (here a file the kernel refuses to change) stays and the
// removal fails naming it, with what went beside it; nothing that stays is told as removed. With
// the cause gone the next removal completes.
TEST(Removal, WhatStaysIsNamedAndNeverToldAsRemoved) {
  struct Row {
    std::string locked;  // made immutable
    std::string named;   // the failure's text
    Strings removed;     // what the failure tells as gone
  };
  const std::string refused = std::make_error_code(std::errc::operation_not_permitted).message();
  const std::vector<Row> rows = {
      // The state folder keeps the mark of a removal not complete while anything stays.
      {"Obryn.exe", "Obryn.exe: cannot be deleted: " + refused, {"Obryn", ".obryn_cache", "obryn.module"}},
      {".obryn_launcher/stray.txt", ".obryn_launcher/stray.txt: cannot be deleted: " + refused,
       {"Obryn", ".obryn_cache", "Obryn.exe", "obryn.module"}},
      {".obryn_cache/" + kSha, ".obryn_cache/" + kSha + ": cannot be deleted: " + refused,
       {"Obryn", "Obryn.exe", "obryn.module"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locked);
    GameFolder g;
    g.file("DOW2.exe");
    g.file("Obryn/data/main.sga");
    g.file("Obryn.exe");
    g.file("obryn.module");
    g.file(".obryn_cache/" + kSha);
    g.file(".obryn_launcher/stray.txt");
    record(game_target(g.path()), {"Obryn/data/main.sga"});
    std::optional<test::Immutable> locked(std::in_place, g / row.locked);
    if (!locked->held()) GTEST_SKIP() << "no immutable files here";

    auto r = remove_mod(g.path(), {}, kNow);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().failures.size(), 1u);
    EXPECT_EQ(r.error().failures[0].error.text, row.named);
    EXPECT_EQ(sorted(r.error().done.removed), sorted(row.removed));
    EXPECT_EQ(r.error().done.files, 1u);
    for (const auto& gone : r.error().done.removed) EXPECT_FALSE(g.has(gone)) << gone;
    EXPECT_TRUE(g.has(row.locked));
    EXPECT_TRUE(removal_unfinished(g.path()));

    locked.reset();
    ASSERT_TRUE(remove_mod(g.path(), {}, kNow));
    for (const char* gone : {"Obryn.exe", ".obryn_cache", ".obryn_launcher"}) EXPECT_FALSE(g.has(gone)) << gone;
  }
}

// A removal that stops part-way tells what it did before it stopped, and what it says matches the
// folder: the files that went are gone, the copies kept aside lie where it says, and what it
// names as staying is still there.
TEST(Removal, WhatWentBeforeAStopIsToldAsItIs) {
  struct Row {
    std::string what;
    std::string stuck_id;  // the add-on named in the failure, "" for a part of the mod
    std::string named;     // the failure's text
    std::string stays;     // a file named as staying
    std::uint64_t files;   // files told as gone
    bool kept;             // whether the player's newer Keys.ini is told, its old copy kept aside
  };
  const auto io = std::make_error_code(std::errc::io_error);
  const std::vector<Row> rows = {
      {"a recorded file of the mod that will not delete", "", "Obryn/data/b.sga: cannot be deleted: " + io.message(),
       "Obryn/data/b.sga", 2, true},
      {"an add-on stuck after another was taken out", "other",
       "Obryn_DLLs/Other.dll: cannot be deleted: " + io.message(), "Obryn_DLLs/Other.dll", 0, true},
      {"a flush that fails after the old copy moved aside", "hud",
       "Keys.ini: cannot be put back from the backup of hud: " + io.message(), "Keys.ini", 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameFolder g;
    g.file("DOW2.exe");
    g.file("Obryn/data/a.sga");
    g.file("Obryn/data/b.sga");
    g.file("Obryn_DLLs/Other.dll");
    g.file("Keys.ini", "the add-on's keys");
    g.file(".obryn_launcher/backup/hud/Keys.ini", "the player's old keys");
    record(game_target(g.path()), {"Obryn/data/a.sga", "Obryn/data/b.sga"});
    record(*component_target(g.path(), "hud"), {"Keys.ini"});
    record(*component_target(g.path(), "other"), {"Obryn_DLLs/Other.dll"});
    g.file("Keys.ini", "the player's newer keys");
    test::FaultyDisk disk;
    disk.refuse = [&](test::DiskCall call, const std::string& path, const std::string&) -> std::error_code {
      if (row.stuck_id.empty()) return call == test::DiskCall::Unlink && path.ends_with("/b.sga") ? io : std::error_code{};
      if (row.stuck_id == "other") return call == test::DiskCall::Unlink && path.ends_with("/Other.dll") ? io : std::error_code{};
      const bool aside = fs::path(path).filename().string().starts_with("old-addons-");
      return call == test::DiskCall::Sync && aside ? io : std::error_code{};
    };

    auto r = remove_mod(g.path(), {"hud", "other"}, kNow, disk);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().failures.size(), 1u);
    const auto& failed = r.error().failures[0];
    EXPECT_EQ(failed.id, row.stuck_id);
    EXPECT_EQ(failed.error.text, row.named);
    EXPECT_TRUE(g.has(row.stays));
    const RemovalResult& done = r.error().done;
    EXPECT_EQ(done.files, row.files);
    // A stuck add-on leaves the mod whole; the mod's files that went are gone, and the folder
    // tells the mod as partly removed.
    EXPECT_EQ(g.has("Obryn/data/a.sga"), !row.stuck_id.empty());
    EXPECT_EQ(removal_unfinished(g.path()), row.stuck_id.empty());
    if (row.stuck_id == "hud") EXPECT_FALSE(g.has("Obryn_DLLs/Other.dll"));
    ASSERT_EQ(done.kept.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      EXPECT_EQ(done.kept[0].path, "Keys.ini");
      EXPECT_TRUE(done.kept[0].where.starts_with(".obryn_cache/old-addons-")) << done.kept[0].where;
      EXPECT_EQ(g.read(done.kept[0].where + "/Keys.ini"), "the player's old keys");
      EXPECT_EQ(g.read("Keys.ini"), "the player's newer keys");
    }
    // Nothing said as removed is there.
    for (const auto& gone : done.removed) EXPECT_FALSE(g.has(gone)) << gone;

    disk.refuse = nullptr;
    ASSERT_TRUE(remove_mod(g.path(), {"hud", "other"}, kNow, disk));
    EXPECT_FALSE(removal_unfinished(g.path()));
    EXPECT_EQ(g.read("Keys.ini"), "the player's newer keys");
    for (const char* gone : {"Obryn", "Obryn_DLLs", ".obryn_launcher"}) EXPECT_FALSE(g.has(gone)) << gone;
  }
}

// The folder is told as partly removed only once a removal deleted some of the mod's own
// files: one that deleted none leaves no such mark, and one that stops again after an earlier
// stop keeps it.
TEST(Removal, OnlyARemovalThatDeletedTheModsFilesLeavesItPartlyRemoved) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn/data/a.sga");
  g.file("Obryn/data/b.sga");
  record(game_target(g.path()), {"Obryn/data/a.sga", "Obryn/data/b.sga"});
  const auto refuse = [](std::string name) {
    return test::refuse_at(test::DiskCall::Unlink, [name](const std::string& at) {
      return at.ends_with(name) ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
  };
  test::FaultyDisk disk;
  disk.refuse = refuse(".sga");
  ASSERT_FALSE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_FALSE(removal_unfinished(g.path()));

  disk.refuse = refuse("/b.sga");
  ASSERT_FALSE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_TRUE(removal_unfinished(g.path()));
  EXPECT_FALSE(g.has("Obryn/data/a.sga"));
  ASSERT_FALSE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_TRUE(removal_unfinished(g.path()));

  // The mod's files went and a top-level file of the mod stays: still partly removed.
  g.file("Obryn.module");
  disk.refuse = refuse("Obryn.module");
  ASSERT_FALSE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_FALSE(g.has("Obryn/data/b.sga"));
  EXPECT_TRUE(removal_unfinished(g.path()));

  disk.refuse = nullptr;
  ASSERT_TRUE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_FALSE(removal_unfinished(g.path()));
}

// A folder from elsewhere bind-mounted at `at`, in a mount namespace of this process's own; the
// reason when none can be made here, to skip with.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::unshare(CLONE_NEWNS) != 0) why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      why_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
    else if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
      why_ = std::string("cannot bind-mount: ") + std::strerror(errno);
  }
  ~BindMount() {
    if (held()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool held() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  std::string why_;
};

// A recorded folder of the mod that is a mount of a folder elsewhere: nothing in it is deleted
// through the mount, the file is named as staying on another file system, and the record stays.
TEST(Removal, NoDeletionByRecordedPathReachesIntoAMount) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn/data/main.sga", "the launcher's");
  g.file("Obryn/x.module");
  test::write_file(g.outside() / "main.sga", "the player's elsewhere");
  record(game_target(g.path()), {"Obryn/data/main.sga", "Obryn/x.module"});
  BindMount mount(g.outside(), g / "Obryn/data");
  if (!mount.held()) GTEST_SKIP() << mount.why();

  auto r = remove_mod(g.path(), {}, kNow);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().failures.size(), 1u);
  EXPECT_EQ(r.error().failures[0].error.text, "Obryn/data/main.sga: on another file system, left as it is");
  EXPECT_EQ(r.error().failures[0].what, "elsewhere");
  EXPECT_EQ(test::read_file(g.outside() / "main.sga"), "the player's elsewhere");
  EXPECT_EQ(r.error().done.files, 1u);
  EXPECT_FALSE(g.has("Obryn/x.module"));
  EXPECT_TRUE(g.has(".obryn_launcher/state.json"));
}

// A temporary of the launcher's that does not go keeps its folder: the removal names it rather
// than telling the folder removed; with the cause gone the next removal completes.
TEST(Removal, ATemporaryThatCannotBeDeletedFailsTheRemovalNamingIt) {
  GameFolder g;
  g.file("DOW2.exe");
  g.file("Obryn_DLLs/a.dll");
  g.file("Obryn_DLLs/a.dll.obrynupd", "a rebuild cut short");
  record(game_target(g.path()), {"Obryn_DLLs/a.dll"});
  test::FaultyDisk disk;
  disk.refuse = test::refuse_at(test::DiskCall::Unlink, [](const std::string& file) {
    return file.ends_with(".obrynupd") ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });

  auto r = remove_mod(g.path(), {}, kNow, disk);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().failures.size(), 1u);
  EXPECT_EQ(r.error().failures[0].error.text, "Obryn_DLLs/a.dll.obrynupd: cannot be deleted: Input/output error");
  EXPECT_TRUE(g.has("Obryn_DLLs/a.dll.obrynupd"));

  disk.refuse = nullptr;
  ASSERT_TRUE(remove_mod(g.path(), {}, kNow, disk));
  EXPECT_FALSE(g.has("Obryn_DLLs"));
}

// Each listing and record read of the removal fails in turn (the k-th, as EMFILE and as EIO),
// and a record cut short: the removal fails naming what it could not read, or ends exact; no
// file of the player's is lost on the way; with the fault gone the next removal ends exact.
TEST(Removal, EachFailedReadIsNamedAndLosesNoPlayersFile) {
  const Strings players = {"the player's ui", "the player's tuning", "notes"};
  const auto make = [](GameFolder& g) {
    g.file("DOW2.exe");
    g.file("Obryn.module", "the mod's");
    g.file("Obryn/data/main.sga", "the mod's");
    g.file("GameAssets/ui.sga", "hud's");
    g.file(".obryn_launcher/backup/hud/GameAssets/ui.sga", "the player's ui");
    // An add-on the catalogue dropped, over the player's own library of that name.
    g.file("Obryn_DLLs/Tuning.dll", "retired's");
    g.file(".obryn_launcher/backup/retired/Obryn_DLLs/Tuning.dll", "the player's tuning");
    g.file("Obryn_DLLs/MyNotes.txt", "notes");
    g.file(".obryn_cache/" + kSha, "a blob");
    record(game_target(g.path()), {"Obryn/data/main.sga", "Obryn.module"});
    record(*component_target(g.path(), "hud"), {"GameAssets/ui.sga"});
    record(*component_target(g.path(), "retired"), {"Obryn_DLLs/Tuning.dll"});
  };
  const auto exact = [](const GameFolder& g, const std::string& what) {
    EXPECT_EQ(g.read("GameAssets/ui.sga"), "the player's ui") << what;
    EXPECT_EQ(g.read(kJunk + "/Obryn_DLLs/Tuning.dll"), "the player's tuning") << what;
    EXPECT_EQ(g.read(kJunk + "/Obryn_DLLs/MyNotes.txt"), "notes") << what;
    EXPECT_EQ(entries_below(g / ".obryn_cache"),
              (Strings{"junk-1700000000", "junk-1700000000/Obryn_DLLs", "junk-1700000000/Obryn_DLLs/MyNotes.txt",
                       "junk-1700000000/Obryn_DLLs/Tuning.dll"}))
        << what;
    for (const char* gone : {"Obryn", "Obryn.module", "Obryn_DLLs", ".obryn_launcher"})
      EXPECT_FALSE(g.has(gone)) << what << ": " << gone;
  };
  const auto kept = [&](const GameFolder& g, const std::string& what) {
    for (const auto& bytes : players) EXPECT_TRUE(test::somewhere_below(g.path(), bytes)) << what << ": " << bytes;
  };
  {
    GameFolder g;
    make(g);
    g.file(".obryn_launcher/state.json", g.read(".obryn_launcher/state.json").substr(0, 30));
    auto r = remove_mod(g.path(), {"hud"}, kNow);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().failures[0].error.text.find(".obryn_launcher/state.json"), std::string::npos) << r.error().failures[0].error.text;
    EXPECT_EQ(g.read("Obryn/data/main.sga"), "the mod's");
    EXPECT_FALSE(g.has(".obryn_cache/junk-1700000000"));
    kept(g, "cut short");
  }
  test::FaultyDisk probe;
  {
    GameFolder g;
    make(g);
    ASSERT_TRUE(remove_mod(g.path(), {"hud"}, kNow, probe));
    exact(g, "no fault");
  }
  const int reads = probe.calls(test::kDiskReads);
  test::FaultyDisk disk;
  test::each_failed_call(test::kDiskReads, reads, {EMFILE, EIO}, [&](const std::string& what, const test::NthCall& fault) {
    GameFolder g;
    make(g);
    disk.refuse = fault.refusal();
    auto r = remove_mod(g.path(), {"hud"}, kNow, disk);
    ASSERT_FALSE(fault.path().empty()) << what;
    if (r) {
      exact(g, what);  // a read with nothing at stake (a temporary's listing) fails without harm
    } else {
      std::string said;
      for (const auto& f : r.error().failures) said += f.error.text + "; ";
      EXPECT_TRUE(test::names_the_read(said, g.path(), fault.path())) << what << ": " << said;
      kept(g, what);
    }
    disk.refuse = nullptr;
    ASSERT_TRUE(remove_mod(g.path(), {"hud"}, kNow, disk)) << what;
    exact(g, what);
  });
}

TEST(Removal, LinksAreRemovedNeverFollowed) {
  GameFolder g;
  g.file("DOW2.exe");
  test::write_file(g.outside() / "mod/canary", "keep");
  test::write_file(g.outside() / "dlls/canary.dll", "keep");
  test::write_file(g.outside() / "file.dll", "keep");
  test::write_file(g.outside() / "named", "keep");
  g.link("Obryn", g.outside() / "mod");                   // a linked folder
  g.file("Obryn_DLLs/real.dll");
  g.link("Obryn_DLLs/sub", g.outside() / "dlls");         // a linked folder below a real one
  g.link("Obryn_DLLs/Link.dll", g.outside() / "file.dll");
  g.link("quellkit", g.outside() / "file.dll");           // a link to a file is no folder
  g.link("Obryn_bin", g.outside() / "missing");           // nor is a broken one
  g.file("Obryn_bin_Test/x");
  g.link("Obryn_bin_Test/deep", g.outside());
  record(game_target(g.path()), {"../outside/named", "Obryn_DLLs/sub/canary.dll", "Obryn/canary"});

  auto r = remove_mod(g.path(), {}, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 0u);
  EXPECT_EQ(r->removed, (Strings{"Obryn_bin_Test", "Obryn_DLLs", ".obryn_launcher"}));
  // A link is no file of ours: it is moved aside as the link, never entered.
  EXPECT_EQ(sorted(r->moved), sorted({"Obryn", "Obryn_bin_Test/x", "Obryn_bin_Test/deep", "Obryn_DLLs/real.dll",
                                      "Obryn_DLLs/sub", "Obryn_DLLs/Link.dll"}));
  EXPECT_EQ(fs::read_symlink(g / (kJunk + "/Obryn")), g.outside() / "mod");
  EXPECT_EQ(fs::read_symlink(g / (kJunk + "/Obryn_DLLs/sub")), g.outside() / "dlls");
  EXPECT_FALSE(g.has("Obryn"));
  EXPECT_FALSE(g.has("Obryn_DLLs"));
  EXPECT_TRUE(g.has("quellkit"));
  EXPECT_TRUE(g.has("Obryn_bin"));
  for (const char* canary : {"mod/canary", "dlls/canary.dll", "file.dll", "named"})
    EXPECT_EQ(test::read_file(g.outside() / canary), "keep") << canary;
}

TEST(Removal, TreeRemovalRemovesALinkItself) {
  GameFolder g;
  test::write_file(g.outside() / "t/canary", "keep");
  g.link("tree", g.outside() / "t");
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  EXPECT_FALSE(delete_tree_at(dir->fd(), "tree"));
  EXPECT_FALSE(g.has("tree"));
  EXPECT_EQ(test::read_file(g.outside() / "t/canary"), "keep");
}

}  // namespace
}  // namespace obryn
