#include "core/util/community_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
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

// The text after "<seconds> " when `entry` starts with a time stamp without leading zeros.
std::optional<std::string> after_stamp(const std::string& entry, std::int64_t* stamp = nullptr) {
  std::size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  if (digits == 0 || digits >= entry.size() || entry[digits] != ' ') return std::nullopt;
  if (digits > 1 && entry[0] == '0') return std::nullopt;
  if (stamp != nullptr) *stamp = std::stoll(entry.substr(0, digits));
  return entry.substr(digits + 1);
}

// A line of the concurrency test: "rooms: t<thread> e<entry> " and 600 dots, nothing mixed in.
bool is_whole_entry(const std::string& line, const std::string& pad) {
  auto rest = after_stamp(line);
  if (!rest || !rest->starts_with("rooms: t") || !rest->ends_with(" " + pad)) return false;
  std::string middle = rest->substr(8, rest->size() - 8 - pad.size() - 1);  // "<t> e<i>"
  auto space = middle.find(" e");
  if (space != 1 || middle[0] < '0' || middle[0] > '7') return false;
  std::string index = middle.substr(3);
  return !index.empty() && index.find_first_not_of("0123456789") == std::string::npos;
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
  std::int64_t stamp = -1;
  EXPECT_EQ(after_stamp(text, &stamp), "launch: started\n") << text;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  struct stat st{};
  ASSERT_EQ(::stat((dir / "community.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A name from outside that holds a line break (or any control character, or bytes that are not
// UTF-8) stays inside its own entry, escaped: it never writes a line that looks like an entry.
TEST(CommunityLog, EachEntryIsOneLineWhateverItsTextHolds) {
  TempDir dir;
  community_log_in(dir.path(), "moved a\n1700000000 forged\r\t\x01\x7f\xff \"raw\" \\ ");
  community_log_in(dir.path(), "");
  auto lines = lines_of(read_file(dir / "community.log"));
  ASSERT_EQ(lines.size(), 2u);
  // A backslash of the text is escaped too: "a\\n" in a name never reads as a line break.
  EXPECT_EQ(after_stamp(lines[0]), "moved a\\n1700000000 forged\\r\\t\\x01\\x7f\\xff \"raw\" \\\\ ");
  EXPECT_EQ(after_stamp(lines[1]), "");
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
      EXPECT_EQ(after_stamp(log), "next\n");
    } else {
      EXPECT_EQ(old, "an older generation\n");
      ASSERT_GT(log.size(), full.size());
      EXPECT_EQ(log.substr(0, full.size()), full);
      EXPECT_EQ(after_stamp(log.substr(full.size())), "next\n");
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

  std::string log = read_file(dir / "community.log");
  std::string old = read_file(dir / "community.log.old");
  EXPECT_GT(old.size(), kCommunityLogLimit) << "the older generation is a whole full log";
  for (const std::string* text : {&log, &old}) {
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back(), '\n');
    for (const auto& l : lines_of(*text)) ASSERT_TRUE(is_whole_entry(l, pad)) << l.substr(0, 80);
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
  for (const auto& l : lines) ASSERT_TRUE(is_whole_entry(l, pad)) << l.substr(0, 80);
}

}  // namespace
}  // namespace obryn
