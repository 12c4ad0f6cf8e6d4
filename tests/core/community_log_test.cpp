#include "core/util/community_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CommunityLog, EntryIsTimeSpaceTextLineFeed) {
  TempDir dir;
  std::int64_t before = now_seconds();
  community_log_in(dir.path(), "launch: started");
  std::int64_t after = now_seconds();

  std::string text = read_file(dir / "community.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("([1-9][0-9]*) launch: started\n"))) << text;
  std::int64_t stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  struct stat st{};
  ASSERT_EQ(::stat((dir / "community.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(CommunityLog, TextIsWrittenUnchanged) {
  TempDir dir;
  community_log_in(dir.path(), "stream first\nsecond \"raw\" \\ ");
  community_log_in(dir.path(), "");
  auto lines = lines_of(read_file(dir / "community.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+ stream first")));
  EXPECT_EQ(lines[1], "second \"raw\" \\ ");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("[0-9]+ ")));
}

TEST(CommunityLog, FullLogMovesAsideOnlyPastTheLimit) {
  struct Case {
    std::size_t size;
    bool rotates;
  };
  for (Case c : {Case{kCommunityLogLimit - 1, false}, Case{kCommunityLogLimit, false},
                 Case{kCommunityLogLimit + 1, true}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string full(c.size, 'x');
    write_file(dir / "community.log", full);
    write_file(dir / "community.log.old", "an older generation\n");

    community_log_in(dir.path(), "next");

    std::string log = read_file(dir / "community.log");
    std::string old = read_file(dir / "community.log.old");
    if (c.rotates) {
      EXPECT_EQ(old, full) << "replaced, not appended to";
      EXPECT_TRUE(std::regex_match(log, std::regex("[0-9]+ next\n")));
    } else {
      EXPECT_EQ(old, "an older generation\n");
      ASSERT_GT(log.size(), full.size());
      EXPECT_EQ(log.substr(0, full.size()), full);
      EXPECT_TRUE(std::regex_match(log.substr(full.size()), std::regex("[0-9]+ next\n")));
    }
  }
}

TEST(CommunityLog, MissingFolderLosesTheEntryQuietly) {
  TempDir dir;
  community_log_in(dir / "missing", "lost");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Several threads at once: every line arrives whole, and a rotation never throws away a full
// log (two writers that both saw it full must not both rename).
TEST(CommunityLog, ConcurrentWritersLeaveWholeLinesOnly) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kEntries = 150;
  const std::string pad(600, '.');  // 8 * 150 * ~615 bytes: a few rotations
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i) {
        community_log_in(dir.path(), "rooms: t" + std::to_string(t) + " e" + std::to_string(i) + " " + pad);
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::regex line("[0-9]+ rooms: t[0-7] e[0-9]+ \\.{600}");
  std::string log = read_file(dir / "community.log");
  std::string old = read_file(dir / "community.log.old");
  EXPECT_GT(old.size(), kCommunityLogLimit) << "the older generation is a whole full log";
  for (const std::string* text : {&log, &old}) {
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back(), '\n');
    for (const auto& l : lines_of(*text)) ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 80);
  }

  // Below the limit nothing is moved aside, so every entry can be counted.
  TempDir small;
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) community_log_in(small.path(), "rooms: t" + std::to_string(t) + " e" + std::to_string(i) + " " + pad);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(fs::exists(small / "community.log.old"));
  auto lines = lines_of(read_file(small / "community.log"));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * 40));
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 80);
}

}  // namespace
}  // namespace obryn
