// The one whole-file read: what it refuses, and that a refusal never waits.
#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs/game_dir.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, OnlyRegularFilesWithinTheCapAreRead) {
  test::GameFolder game;
  game.file("ten", "0123456789");
  game.file("Obryn_DLLs/Relay.ini", "[relay]\n");
  game.folder("folder");
  ASSERT_EQ(::mkfifo((game / "fifo").c_str(), 0644), 0);  // no writer: a blocking open waits for good
  game.link("link", game / "ten");
  game.link("linked_dlls", game / "Obryn_DLLs");
  const fs::path large = game.file("large", "");
  fs::resize_file(large, 1u << 20);  // sparse

  // What a read gave: the bytes, or the system's text of its failure.
  auto seen = [](const std::expected<std::string, std::error_code>& got) {
    return got ? "read " + *got : got.error().message();
  };
  struct Row {
    std::string name;
    Links links;
    std::size_t cap;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"ten", Links::refuse, 10, "read 0123456789"},
      {"ten", Links::refuse, 9, "File too large"},
      {"large", Links::refuse, (1u << 20) - 1, "File too large"},
      {"fifo", Links::follow, 100, "Invalid argument"},
      {"folder", Links::follow, 100, "Is a directory"},
      {"missing", Links::follow, 100, "No such file or directory"},
      {"link", Links::follow, 100, "read 0123456789"},
      {"link", Links::refuse, 100, "Too many levels of symbolic links"},
  };
  auto dir = GameDir::open(game.path());
  ASSERT_TRUE(dir);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seen(read_file_at(dir->fd(), row.name, row.links, row.cap)), row.want);
    EXPECT_EQ(seen(read_regular_file(game / row.name, row.links, row.cap)), row.want);
  }

  // Below the game folder no piece of the path may be a link.
  EXPECT_EQ(seen(read_game_file(game.path(), "Obryn_DLLs/Relay.ini", 100)), "read [relay]\n");
  EXPECT_FALSE(read_game_file(game.path(), "linked_dlls/Relay.ini", 100));
  EXPECT_FALSE(read_game_file(game.path(), "link", 100));
}

}  // namespace
}  // namespace obryn
