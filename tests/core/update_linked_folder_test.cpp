// A folder of the install that is a link to somewhere else: never followed, whether the run
// would only look at the files, rebuild them or read them all, and named in what the run says.
#include <gtest/gtest.h>

#include "core/update/run.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FileSet;
using test::noise;
using Rig = test::UpdateRig;

const std::string kLinkedFile = "Obryn/sub/a.dat";

const FileSet& linked_v1() {
  static const FileSet files = {
      {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
      {kLinkedFile, noise(300000, 11)},
      {"Obryn/sub/b.txt", "beside it"},
  };
  return files;
}

FileSet linked_v2() {
  FileSet v2 = linked_v1();
  v2["Obryn/Obryn.module"] = "[module]\nname=Obryn 2\n";
  std::string& a = v2[kLinkedFile];
  for (std::size_t k = 0; k < 64; ++k) a[a.size() / 2 + k] ^= 0x5A;
  return v2;
}

TEST(UpdateLinkedFolder, ALinkedFolderGetsTheSameAnswerInEveryMode) {
  struct Mode {
    const char* name;
    bool new_version;
    bool repair;
  };
  const std::vector<Mode> modes = {
      {"update to the installed version", false, false},
      {"update to a new version", true, false},
      {"repair", false, true},
  };
  for (const std::string linked : {"Obryn/sub", "Obryn"}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(linked + " / " + mode.name);
      Rig rig;
      const Manifest v1 = rig.publisher.publish("1.0", linked_v1());
      ASSERT_TRUE(rig.run(v1));
      const Manifest m = mode.new_version ? rig.publisher.publish("2.0", linked_v2()) : v1;
      // The install's own folder, moved elsewhere and linked from its place: its files are all
      // there, up to date, but not in the game folder.
      const fs::path moved = rig.game.outside() / "moved";
      fs::rename(rig.game / linked, moved);
      fs::create_directory_symlink(moved, rig.game / linked);
      const auto before = rig.game.outside_snapshot();

      auto got = rig.run(m, mode.repair);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(),
                "Disk: " + linked +
                    " in the game folder is a link to another place. The launcher does not follow links inside "
                    "the game folder: put the folder itself at " +
                    linked + " instead of the link, then run the update again.");
      EXPECT_EQ(rig.game.outside_snapshot(), before);
      EXPECT_TRUE(fs::is_symlink(rig.game / linked));
    }
  }
}

}  // namespace
}  // namespace obryn
