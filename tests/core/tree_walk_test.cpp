#include "core/util/tree_walk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/update/removal.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;

// A mount namespace of this test's own thread, so that what it mounts is seen by nothing else;
// the reason when none can be made here (not root, no mount rights), to skip with.
std::string own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  return {};
}

// Mounts a fresh file system (`bind` empty) or `bind` itself at `where`; the reason when it fails.
std::string mount_at(const fs::path& where, const fs::path& bind = {}) {
  const int made = bind.empty() ? ::mount("walk", where.c_str(), "tmpfs", 0, nullptr)
                                : ::mount(bind.c_str(), where.c_str(), nullptr, MS_BIND, nullptr);
  return made == 0 ? std::string() : "cannot mount at " + where.string() + ": " + std::strerror(errno);
}

struct Mounted {
  std::vector<fs::path> at;
  ~Mounted() {
    for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
};

// Another file system, a bind mount of a folder of the same file system, and a link inside a
// tree that goes: none of what they lead to is touched, and each that is no link stays, named.
TEST(TreeWalk, NeverLeavesTheFileSystemOrMountNorFollowsALink) {
  GameFolder g;
  if (auto why = own_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  Mounted mounts;
  test::write_file(g.outside() / "bound/canary", "keep");
  test::write_file(g.outside() / "linked/canary", "keep");
  g.file("tree/own.txt");
  g.folder("tree/sub/tmp");
  g.folder("tree/sub/bound");
  g.link("tree/sub/linked", g.outside() / "linked");
  for (const auto& [where, from] : std::vector<std::pair<std::string, fs::path>>{
           {"tree/sub/tmp", {}}, {"tree/sub/bound", g.outside() / "bound"}}) {
    if (auto why = mount_at(g / where, from); !why.empty()) GTEST_SKIP() << why;
    mounts.at.push_back(g / where);
  }
  test::write_file(g / "tree/sub/tmp/canary", "keep");

  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  std::vector<TreeFailure> stayed;
  const auto first = delete_tree_at(dir->fd(), "tree", {}, &stayed);
  ASSERT_TRUE(first);
  std::vector<std::string> paths;
  for (const auto& s : stayed) {
    EXPECT_EQ(s.what, TreeStay::elsewhere) << s.path;
    EXPECT_EQ(s.error, std::errc::cross_device_link) << s.path;
    paths.push_back(s.path);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"tree/sub/bound", "tree/sub/tmp"}));
  EXPECT_EQ(test::read_file(g.outside() / "bound/canary"), "keep");
  EXPECT_EQ(test::read_file(g.outside() / "linked/canary"), "keep");
  EXPECT_EQ(g.read("tree/sub/tmp/canary"), "keep");
  EXPECT_FALSE(g.has("tree/own.txt"));
  EXPECT_FALSE(g.has("tree/sub/linked"));
}

// The removal walks the mod's folders, the cache and the state folder the same way: an outside
// folder mounted inside any of them keeps what it holds, and the removal names it.
TEST(TreeWalk, RemovalLeavesAMountInsideTheModsFoldersAlone) {
  GameFolder g;
  if (auto why = own_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  Mounted mounts;
  g.file("DOW2.exe");
  for (const char* folder : {"Obryn/data/mnt", ".obryn_cache/mnt", ".obryn_launcher/mnt"}) {
    const fs::path outside = g.outside() / fs::path(folder).parent_path().filename();
    test::write_file(outside / "canary", "keep");
    g.folder(folder);
    if (auto why = mount_at(g / folder, outside); !why.empty()) GTEST_SKIP() << why;
    mounts.at.push_back(g / folder);
  }
  const auto removed = remove_mod(g.path(), {}, 1700000000);
  for (const char* outside : {"data", ".obryn_cache", ".obryn_launcher"})
    EXPECT_EQ(test::read_file(g.outside() / outside / "canary"), "keep") << outside;
  ASSERT_FALSE(removed);
  std::string said;
  for (const auto& failed : removed.error().failures) said += failed.error.text + "\n";
  for (const char* folder : {"Obryn/data/mnt", ".obryn_cache/mnt", ".obryn_launcher/mnt"})
    EXPECT_NE(said.find(std::string(folder) + ": on another file system"), std::string::npos) << said;
}

// Nesting far deeper than any stack or descriptor limit allows for one frame or one descriptor
// a level: the tree goes whole.
TEST(TreeWalk, AnyDepthGoesWithFewDescriptors) {
  GameFolder g;
  constexpr int kDepth = 20000;
  {
    UniqueFd at(::open(g.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kDepth && at; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0) << i;
      at = UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(at);
    ASSERT_EQ(::close(::openat(at.get(), "deepest", O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  }
  // Fewer descriptors than levels: a walk that holds one a level cannot finish.
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit few = was;
  few.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  const auto failed = delete_tree_at(dir->fd(), "d");
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_FALSE(failed) << failed->path.size() << " " << failed->error.message();
  EXPECT_FALSE(g.has("d"));
}

}  // namespace
}  // namespace obryn
