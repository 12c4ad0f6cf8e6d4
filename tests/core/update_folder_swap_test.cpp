// Another process swapping a folder of the install for a link after the run has checked the
// files and opened the folder: every write, rename and cache link of the run must stay with
// the folder it opened, and the run must not report success for files that are no longer
// where the game finds them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <set>
#include <utility>

#include "core/update/run.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FileSet;
using test::noise;
using Rig = test::UpdateRig;

using test::kSubFile;

std::set<std::pair<dev_t, ino_t>> inodes_below(const fs::path& root) {
  std::set<std::pair<dev_t, ino_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace(st.st_dev, st.st_ino);
  }
  return out;
}

TEST(UpdateFolderSwap, AFolderSwappedForALinkAfterTheCheckKeepsEveryWriteInside) {
  struct Mode {
    const char* name;
    bool repair;
    // Prepares the installed v1 for the run; answers the manifest to run with.
    std::function<Manifest(Rig&)> prepare;
    bool lan = false;
  };
  const std::vector<Mode> modes = {
      {"update with the new file from the blob cache", false,
       [](Rig& r) {
         const FileSet v2 = test::sub_folder_v2();
         r.game.file(".obryn_cache/" + hex_lower(sha256(v2.at(kSubFile))), v2.at(kSubFile));
         return r.publisher.publish("2.0", v2);
       }},
      {"update with the new file from a LAN peer", false,
       [](Rig& r) { return r.publisher.publish("2.0", test::sub_folder_v2()); }, true},
      {"delta rebuild from the mirrors", false, [](Rig& r) { return r.publisher.publish("2.0", test::sub_folder_v2()); }},
      {"repair of a damaged file", true,
       [](Rig& r) {
         std::string damaged = test::sub_folder_v1().at(kSubFile);
         damaged[1000] ^= 1;
         test::write_file(r.game / kSubFile, damaged);
         return r.publisher.publish("1.0", test::sub_folder_v1());
       }},
  };
  struct Swap {
    const char* name;
    // Where the real folder goes (below the test's scratch root) and what the link points at.
    const char* moved_to;
    bool link_to_moved;  // else to the outside folder, which holds an a.dat of its own
  };
  const std::vector<Swap> swaps = {
      {"real folder kept in the game folder, link to the outside folder", "game/Obryn/sub.moved", false},
      {"real folder moved away, link to the outside folder", "elsewhere", false},
      {"real folder moved away and linked from its place", "elsewhere", true},
  };
  for (const auto& mode : modes) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(mode.name) + " / " + swap.name);
      Rig rig;
      ASSERT_TRUE(rig.run(rig.publisher.publish("1.0", test::sub_folder_v1())));
      const Manifest m = mode.prepare(rig);
      test::write_file(rig.game.outside() / "a.dat", "the outside a.dat");
      test::write_file(rig.game.outside() / "keep.txt", "kept");
      const fs::path scratch = rig.game.path().parent_path();
      const fs::path moved = scratch / swap.moved_to;

      std::map<std::string, std::string> outside_before;
      std::set<std::pair<dev_t, ino_t>> outside_inodes;
      rig.before_sources = [&](const PendingFile& pending) {
        if (pending.file.path != kSubFile || fs::exists(moved)) return;
        fs::rename(rig.game / "Obryn/sub", moved);
        fs::create_directory_symlink(swap.link_to_moved ? moved : rig.game.outside(), rig.game / "Obryn/sub");
        outside_before = rig.game.outside_snapshot();
        outside_inodes = inodes_below(rig.game.outside());
      };
      LanSource lan;
      if (mode.lan) {
        lan = [&](const PendingFile& p, const fs::path& temp, const std::atomic<bool>*, const CopyProgress&) {
          test::write_file(temp, test::sub_folder_v2().at(p.file.path));
          return true;
        };
      }
      auto got = rig.run(m, mode.repair, lan);
      ASSERT_TRUE(fs::exists(moved)) << "the hook never ran";

      EXPECT_EQ(rig.game.outside_snapshot(), outside_before);
      struct stat st {};
      ASSERT_EQ(::stat((rig.game.outside() / "a.dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      for (const auto& inode : inodes_below(rig.game / ".obryn_cache"))
        EXPECT_FALSE(outside_inodes.contains(inode)) << "the cache links a file outside";
      // The game would now read the files through the link: the run has not put them there.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(),
                "Disk: Obryn/sub was moved or replaced while the update was writing to it, so the update "
                "stopped. Run the update again.");
    }
  }
}

}  // namespace
}  // namespace obryn
