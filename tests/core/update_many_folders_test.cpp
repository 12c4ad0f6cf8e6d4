// Update runs over a tree of more folders than a process may hold open at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "core/update/run.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

using test::FileSet;
using test::noise;
using test::UpdateRig;

// The usual soft limit on open descriptors for as long as it lives; the one before comes back
// when it goes.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
    struct rlimit lowered = before_;
    lowered.rlim_cur = std::min(soft, before_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

 private:
  struct rlimit before_ {};
};

// 1,500 folders of one file each, thirty to a parent, and a branch of nested folders deeper
// than any run holds its way down, a file at every level.
FileSet wide_and_deep_tree() {
  FileSet files;
  for (std::size_t i = 0; i < 1500; ++i)
    files["Obryn/w" + std::to_string(i / 30) + "/f" + std::to_string(i) + "/a.lua"] = noise(64 + i % 7, i + 1);
  std::string deep = "Obryn/deep";
  for (std::size_t level = 0; level < 40; ++level) {
    deep += "/d";
    files[deep + "/x.lua"] = noise(100, 5000 + level);
  }
  return files;
}

TEST(UpdateManyFolders, InstallCheckAndUpdateStayWithinTheUsualDescriptorLimit) {
  UpdateRig rig;
  const FileSet v1files = wide_and_deep_tree();
  // The next version changes every third file, drops every seventh and adds files in folders
  // of their own.
  FileSet v2files;
  std::size_t n = 0, changed = 0;
  for (const auto& [path, bytes] : v1files) {
    ++n;
    if (n % 7 == 0) continue;
    const bool change = n % 3 == 0;
    v2files[path] = change ? bytes + "changed" : bytes;
    changed += change;
  }
  for (std::size_t i = 0; i < 200; ++i) v2files["Obryn/new/n" + std::to_string(i) + "/b.lua"] = noise(80, 9000 + i);
  const Manifest v1 = rig.publisher.publish("1.0", v1files);
  const Manifest v2 = rig.publisher.publish("2.0", v2files);

  SoftDescriptorLimit limit(1024);
  auto installed = rig.run(v1);
  ASSERT_TRUE(installed) << installed.error().display();
  rig.expect_installed(v1, v1files);
  EXPECT_EQ(installed->updated, v1files.size());

  const std::string record = test::read_file(state_path(rig.target()));
  auto checked = rig.run(v1);
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(*checked, UpdateSummary{});
  EXPECT_EQ(test::read_file(state_path(rig.target())), record);

  auto updated = rig.run(v2);
  ASSERT_TRUE(updated) << updated.error().display();
  rig.expect_installed(v2, v2files);
  EXPECT_EQ(updated->updated, changed + 200);
  EXPECT_EQ(updated->removed, v1files.size() / 7);
}

}  // namespace
}  // namespace obryn
