// A new version that no longer ships a file the player changed: the file stays theirs, told,
// and only the launcher's own bytes go. Every call of the run failed in turn, then a clean try.
#include "core/update/dropped_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/faulty_disk.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

const std::string kEdited = "Obryn_DLLs/Fix.ini";  // the player edits it; 2.0 drops it
const std::string kDropped = "Obryn_DLLs/Fix.dat";  // 2.0 drops it, untouched
const std::string kPlayers = "[Fix]\r\nmine\r\n";
const test::FileSet kV1 = {{"Obryn.module", "module 1"}, {kEdited, "[Fix]\r\nshipped\r\n"}, {kDropped, "fix data"}};
const test::FileSet kV2 = {{"Obryn.module", "module 1"}};

struct DropRig {
  test::UpdateRig rig;
  test::FaultyDisk disk;
  Manifest v2;

  DropRig() {
    EXPECT_TRUE(rig.run(rig.publisher.publish("1.0", kV1)));
    rig.game.file(kEdited, kPlayers);
    v2 = rig.publisher.publish("2.0", kV2);
    rig.disk = &disk;
  }

  std::string run(std::vector<KeptAside>* kept = nullptr) {
    auto got = rig.run(v2);
    if (!got) return got.error().display();
    if (kept) *kept = got->kept;
    return "ok";
  }

  // The launcher's file gone, the player's kept with their bytes, the record 2.0's.
  bool done() const {
    auto record = read_state_checked(rig.target());
    return !rig.game.has(kDropped) && rig.game.has(kEdited) && rig.game.read(kEdited) == kPlayers && record &&
           record->version == "2.0" && record->files.size() == kV2.size();
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(rig.game.path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".obryn") != std::string::npos && name != ".obryn_launcher" && name != ".obryn_cache" &&
          e.path().parent_path().filename() != ".obryn_cache")
        out.push_back(name);
      if (name.starts_with("state.tmp")) out.push_back(name);
    }
    return out;
  }
};

TEST(DroppedFiles, AFileThePlayerChangedStaysToldAndOnlyTheLaunchersGo) {
  DropRig clean;
  std::vector<KeptAside> kept;
  ASSERT_EQ(clean.run(&kept), "ok");
  EXPECT_TRUE(clean.done());
  EXPECT_EQ(kept, (std::vector<KeptAside>{{kEdited, ""}}));
  clean.rig.expect_installed(clean.v2, kV2);
}

TEST(DroppedFiles, EachCallOfTheRunFailsInTurnAndTheNextTryEndsExact) {
  std::map<test::DiskCall, int> made;
  {
    DropRig clean;
    clean.disk.reset_counts();
    ASSERT_EQ(clean.run(), "ok");
    for (auto call : test::kDiskCalls) made[call] = clean.disk.calls(call);
  }
  for (auto call : test::kDiskCalls) {
    test::each_failed_call({call}, made[call], {EIO, EMFILE, EROFS}, [&](const std::string& what, const test::NthCall& fault) {
      SCOPED_TRACE(std::string(test::disk_call_name(call)) + " " + what);
      DropRig f;
      f.disk.refuse = fault.refusal();
      std::vector<KeptAside> kept;
      const std::string first = f.run(&kept);
      f.disk.refuse = nullptr;
      // "ok" only over a run done; the player's file is never lost, whatever failed.
      EXPECT_EQ(first == "ok", f.done()) << first;
      EXPECT_EQ(f.rig.game.read(kEdited), kPlayers);
      if (first != "ok") {
        EXPECT_NE(first.find(fault.error().message()), std::string::npos) << first;
        ASSERT_EQ(f.run(&kept), "ok");
      }
      EXPECT_EQ(kept, (std::vector<KeptAside>{{kEdited, ""}}));
      EXPECT_TRUE(f.done());
      f.rig.expect_installed(f.v2, kV2);
      EXPECT_EQ(f.temporaries(), std::vector<std::string>{});
    });
  }
}

// The launcher's own file that cannot be deleted fails the run, naming it; the record keeps it
// for the next run.
TEST(DroppedFiles, AFailedDeletionFailsTheRunNamingTheFile) {
  DropRig f;
  f.disk.refuse = test::refuse_at(test::DiskCall::Unlink, [](const std::string& path) {
    return path.ends_with("Fix.dat") ? std::make_error_code(std::errc::read_only_file_system) : std::error_code{};
  });
  EXPECT_EQ(f.run(), "Disk: " + kDropped + ": cannot be deleted: " +
                         std::make_error_code(std::errc::read_only_file_system).message());
  EXPECT_TRUE(f.rig.game.has(kDropped));
  f.disk.refuse = nullptr;
  EXPECT_EQ(f.run(), "ok");
  EXPECT_TRUE(f.done());
}

}  // namespace
}  // namespace obryn
