// A run's look-ups through the folders it holds: the same answers as a walk from the game folder,
// in whatever order the files come.
#include "core/fs/held_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

// What a look-up found: the file's inode, or "none".
std::string seen(const std::optional<struct stat>& st) { return st ? std::to_string(st->st_ino) : "none"; }

TEST(HeldFolders, AnswersAsAWalkFromTheGameFolderInAnyOrder) {
  test::GameFolder game;
  std::string deep = "z";
  for (std::size_t level = 0; level < HeldFolders::kHeldLevels + 4; ++level) deep += "/d";
  const std::vector<std::string> paths = {
      "top", "a/b/c/f1", "a/b/c/f2", "a/b/d/f3", "a/e/f4", "a/bc/f5", "a/b/c", "a/l/c/f1", "a/b/c/lnk",
      "a/b/fifo", "q/r/s", deep + "/f6", deep + "/d/f7", "z/d/f8", "", "/top", "a/./b/c/f1", "a/b/c/", "a//b/c/f1",
  };
  for (const char* file : {"top", "a/b/c/f1", "a/b/c/f2", "a/b/d/f3", "a/e/f4", "a/bc/f5", "z/d/f8"}) game.file(file);
  game.file(deep + "/f6");
  game.file(deep + "/d/f7");
  game.link("a/l", game / "a/b");
  game.link("a/b/c/lnk", game / "a/b/c/f1");
  ASSERT_EQ(::mkfifo((game / "a/b/fifo").c_str(), 0644), 0);

  auto dir = GameDir::open(game.path());
  ASSERT_TRUE(dir);
  // Forward, backward, and jumping between far parts of the tree.
  std::vector<std::string> order = paths;
  order.insert(order.end(), paths.rbegin(), paths.rend());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    order.push_back(paths[i]);
    order.push_back(paths[paths.size() - 1 - i]);
  }
  HeldFolders held(*dir);
  for (const auto& path : order) EXPECT_EQ(seen(held.file_status(path)), seen(dir->file_status(path))) << path;

  // A folder that was missing when asked is opened once it is there.
  EXPECT_EQ(seen(held.file_status("q/r/s")), "none");
  game.file("q/r/s");
  EXPECT_EQ(seen(held.file_status("q/r/s")), seen(dir->file_status("q/r/s")));
  EXPECT_NE(seen(held.file_status("q/r/s")), "none");
}

}  // namespace
}  // namespace obryn
