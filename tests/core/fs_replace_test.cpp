/*
 * Tests file replacement and creation relative to an open directory descriptor. `replace_file_at`
 * is checked with two writers racing through one temporary name. `create_fresh_at` and
 * `copy_file_at` are checked to replace a symbolic link found under the target name rather than
 * write through it. Each test opens the folder with `open_dir`, calls the function under test,
 * then inspects bytes, link state, mode and leftover entries through the filesystem.
 */
#include "core/fs/replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// `O_DIRECTORY` makes the open fail on anything but a directory; callers assert the result before
// using it.
UniqueFd open_dir(const fs::path& p) { return UniqueFd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

TEST(ReplaceFileAt, TwoWritersOfOneFileEachPublishWholeContents) {
  test::GameFolder game;
  game.folder("m");
  UniqueFd dir = open_dir(game / "m");
  ASSERT_TRUE(dir);
  // Contents long enough that a torn write would show, and different per writer.
  const std::string a(100000, 'a'), b(70000, 'b');
  std::atomic<int> failures{0}, torn{0};
  std::atomic<bool> writing{true};
  // Both writers use the same final and temporary names 300 times each; a truthy result from
  // `replace_file_at` is counted as a failure.
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 300; ++i)
      if (replace_file_at(dir.get(), "1.manifest", "1.manifest.tmp", bytes)) ++failures;
  };
  std::thread reader([&] {
    while (writing) {
      // Before the first replace finishes there is no manifest, so the reader skips; any content
      // other than exactly `a` or `b` counts as torn.
      if (!fs::exists(game / "m/1.manifest")) continue;
      auto now = test::read_file(game / "m/1.manifest");
      if (now != a && now != b) ++torn;
    }
  });
  std::thread one(writer, a), two(writer, b);
  one.join();
  two.join();
  // Cleared only after both writers have joined, so the reader samples the whole run before it
  // stops.
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // No temporary is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(game / "m"), fs::directory_iterator()), 1);
}

TEST(CreateFreshAt, ALinkUnderTheNameIsReplacedNotWrittenThrough) {
  test::GameFolder game;
  test::write_file(game.outside() / "victim", "keep");
  // The name inside the game folder is a link to an outside file holding "keep", which must
  // survive unchanged.
  game.link("x.obrynupd", game.outside() / "victim");
  UniqueFd dir = open_dir(game.path());
  auto out = create_fresh_at(dir.get(), "x.obrynupd");
  ASSERT_TRUE(out);
  ASSERT_EQ(::write(out->get(), "new", 3), 3);
  EXPECT_EQ(test::read_file(game.outside() / "victim"), "keep");
  EXPECT_EQ(game.read("x.obrynupd"), "new");
  EXPECT_FALSE(fs::is_symlink(game / "x.obrynupd"));
}

TEST(CopyFileAt, PublishesAWholeCopyOrLeavesTheOldFileAndNoTemporary) {
  test::GameFolder game;
  test::write_file(game.outside() / "victim", "keep");
  game.link("a.dll", game.outside() / "victim");
  game.file("b.dll", "old");
  game.file("source", "copied bytes");
  UniqueFd dir = open_dir(game.path());
  UniqueFd source(::open((game / "source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(source);

  // A link under the name is replaced, never written through; the mode is the one asked for.
  ASSERT_FALSE(copy_file_at(source.get(), dir.get(), "a.dll", "a.dll.copy", 0640));
  EXPECT_EQ(game.read("a.dll"), "copied bytes");
  EXPECT_FALSE(fs::is_symlink(game / "a.dll"));
  EXPECT_EQ(test::read_file(game.outside() / "victim"), "keep");
  struct stat st {};
  ASSERT_EQ(::stat((game / "a.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A source that cannot be read (a folder) fails the copy and the old file stays.
  UniqueFd folder = open_dir(game.path());
  // A directory descriptor as the source makes the copy fail, so `b.dll` keeps "old" and the loop
  // below must find no name containing ".copy".
  EXPECT_TRUE(copy_file_at(folder.get(), dir.get(), "b.dll", "b.dll.copy", 0644));
  EXPECT_EQ(game.read("b.dll"), "old");
  for (const auto& entry : fs::directory_iterator(game.path()))
    EXPECT_EQ(entry.path().filename().string().find(".copy"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace obryn
