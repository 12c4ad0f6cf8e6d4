#include "core/update/move_aside.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/update/housekeeping.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

// A file moved aside where one of the player's already lies takes a free name beside it: the
// launch guard's moves, like the clean-up's and the take-out's, never replace what the cache holds.
TEST(MoveAside, NeverReplacesWhatIsThere) {
  test::GameFolder g;
  g.file("DOW2.exe");
  g.file(".obryn_cache/old-addons-1/Obryn_DLLs/X.dll", "moved before");
  g.file(".obryn_cache/old-addons-1/Obryn_DLLs/X.dll.1", "moved before that");
  g.file("Obryn_DLLs/X.dll", "the player's");
  MoveContext aside{g.path(), ".obryn_cache/old-addons-1", {}};
  move_to_backup(aside, "Obryn_DLLs/X.dll");
  EXPECT_EQ(aside.moved, std::vector<std::string>{"Obryn_DLLs/X.dll"});
  EXPECT_FALSE(g.has("Obryn_DLLs/X.dll"));
  EXPECT_EQ(g.read(".obryn_cache/old-addons-1/Obryn_DLLs/X.dll"), "moved before");
  EXPECT_EQ(g.read(".obryn_cache/old-addons-1/Obryn_DLLs/X.dll.1"), "moved before that");
  EXPECT_EQ(g.read(".obryn_cache/old-addons-1/Obryn_DLLs/X.dll.2"), "the player's");

  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  g.file("a.txt", "again");
  auto went = move_aside(*dir, "a.txt", ".obryn_cache/old-addons-1/Obryn_DLLs/X.dll", real_disk());
  ASSERT_TRUE(went);
  EXPECT_EQ(went.to, ".obryn_cache/old-addons-1/Obryn_DLLs/X.dll.3");
  EXPECT_EQ(g.read(went.to), "again");
}

}  // namespace
}  // namespace obryn
