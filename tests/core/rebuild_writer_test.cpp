/*
 * Tests RebuildWriter, which fills a target file by appending written bytes and ranges copied from
 * another open file, then reports the size and SHA-256 at finish. Each case pairs a Source holding
 * the shared noise bytes with a fresh Target file, writes a head, copies a range, writes a tail,
 * and checks both the digest and the file on disk against the expected concatenation. Every case
 * runs twice, the second time after plain_copies_only. Mark and rewind drop a range already
 * copied, and a copy reaching past the source's end must fail.
 */
#include "core/update/rebuild_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/fs/unique_fd.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using test::noise;

// Built once and shared, so every Source file and every expected string hold the same 3 << 20 =
// 3145728 bytes.
const std::string& old_bytes() {
  static const std::string value = noise(3u << 20, 41);
  return value;
}

// The old file in a folder of its own, on the same file system as the new one or (for the
// kernel copy's fallback) on another.
struct Source {
  std::filesystem::path dir;
  UniqueFd fd;
  explicit Source(const std::filesystem::path& under) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs this writable copy rather than a
    // temporary string.
    std::string name = (under / "obryn-source-XXXXXX").string();
    dir = ::mkdtemp(name.data());
    test::write_file(dir / "old", old_bytes());
    fd = UniqueFd(::open((dir / "old").c_str(), O_RDONLY | O_CLOEXEC));
  }
  ~Source() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The writer's file, its contents and digest, and what they must be.
struct Target {
  test::TempDir dir;
  // Members initialise in declaration order, so dir must stay above fd for the folder to exist
  // when the file is opened.
  UniqueFd fd{::open((dir.path() / "new").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  std::string expected;

  void expect_finished(RebuildWriter& writer, const std::string& name) {
    FileDigest digest;
    // A false error code means success; only then are the digest and file checked.
    ASSERT_FALSE(writer.finish(digest)) << name;
    EXPECT_EQ(digest.size, expected.size()) << name;
    EXPECT_TRUE(digest.sha256 == sha256(expected)) << name;
    EXPECT_TRUE(test::read_file(dir.path() / "new") == expected) << name;
  }
};

TEST(RebuildWriter, CopiesMatchTheSourceAndTheDigestWhicheverWayTheyGo) {
  test::TempDir here;
  const bool have_shm = std::filesystem::is_directory("/dev/shm");
  struct Row {
    std::string name;
    bool other_file_system;
    std::size_t before;  // bytes written first, so the copy lands there
    std::uint64_t src, len;
  };
  // In the third row both offsets are 123 past a multiple of 4096, unlike the second row's 100 and
  // 7777.
  const std::vector<Row> rows = {
      {"short copy", false, 100, 5000, 20000},
      {"long copy, offsets apart within a block", false, 100, 7777, 1u << 20},
      {"long copy, same place within a block", false, 3 * 4096 + 123, 10 * 4096 + 123, (2u << 20) + 17},
      {"long copy to the end of the source", false, 0, 4096, old_bytes().size() - 4096},
      {"long copy from another file system", true, 0, 0, 1u << 20},
  };
  for (const auto& row : rows) {
    // The other-file-system row needs /dev/shm and is skipped without it.
    if (row.other_file_system && !have_shm) continue;
    for (bool plain : {false, true}) {
      const std::string name = row.name + (plain ? " (plain)" : "");
      Source source(row.other_file_system ? std::filesystem::path("/dev/shm") : here.path());
      Target target;
      RebuildWriter writer(real_disk(), target.fd.get(), 64u << 10);
      if (plain) writer.plain_copies_only();
      const std::string head = noise(row.before, 7), tail = noise(333, 8);
      ASSERT_FALSE(writer.write(head)) << name;
      // Starts true so the check below proves copy_from cleared it.
      bool short_source = true;
      ASSERT_FALSE(writer.copy_from(source.fd.get(), row.src, row.len, short_source)) << name;
      EXPECT_FALSE(short_source) << name;
      ASSERT_FALSE(writer.write(tail)) << name;
      // For the short copy: 100 + 20000 + 333 = 20433.
      EXPECT_EQ(writer.size(), row.before + row.len + tail.size()) << name;
      target.expected = head + old_bytes().substr(row.src, row.len) + tail;
      target.expect_finished(writer, name);
    }
  }
}

TEST(RebuildWriter, RewindDropsACopyAndAShortSourceIsAnError) {
  test::TempDir here;
  Source source(here.path());
  for (bool plain : {false, true}) {
    Target target;
    RebuildWriter writer(real_disk(), target.fd.get());
    if (plain) writer.plain_copies_only();
    ASSERT_FALSE(writer.write(std::string_view("start")));
    RebuildWriter::Mark mark;
    ASSERT_FALSE(writer.mark(mark));
    bool short_source = false;
    ASSERT_FALSE(writer.copy_from(source.fd.get(), 0, 1u << 20, short_source));
    // Drops the 1 MiB just copied, so only "start" and the next copy stay in the file.
    ASSERT_FALSE(writer.rewind(mark));
    ASSERT_FALSE(writer.copy_from(source.fd.get(), 8192, 300000, short_source));
    target.expected = "start" + old_bytes().substr(8192, 300000);
    target.expect_finished(writer, plain ? "plain" : "kernel");

    Target past_end;
    RebuildWriter reader(real_disk(), past_end.fd.get());
    if (plain) reader.plain_copies_only();
    // Asks for 200000 bytes where only 1000 remain, so the source runs out 199000 bytes short.
    auto ec = reader.copy_from(source.fd.get(), old_bytes().size() - 1000, 200000, short_source);
    EXPECT_EQ(ec, std::make_error_code(std::errc::io_error));
    EXPECT_TRUE(short_source);
  }
}

}  // namespace
}  // namespace obryn
