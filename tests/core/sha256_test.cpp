/*
 * Checks the SHA-256 routines three ways. The one-shot sha256 is compared against fixed known
 * digests. The incremental Sha256 object is compared against the one-shot result over uneven chunk
 * sizes. sha256_file is tested on paths and raw descriptors: the size it reports, that it closes
 * the descriptor on success and on failure, and that it refuses anything that is not a regular
 * file. Failures are told apart by the system error number carried in the returned error.
 */
#include "core/hash/sha256.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

TEST(Sha256, KnownAnswers) {
  struct Row {
    std::string input;
    const char* hex;
  };
  // The million-byte row spans many 64-byte blocks, and the trace below prints only its first 20
  // characters so a failure does not flood the output.
  const std::vector<Row> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 20));
    EXPECT_EQ(to_hex(sha256(row.input)), row.hex);
  }
}

TEST(Sha256, IncrementalMatchesOneShotAndFinishStartsAfresh) {
  std::string data(200003, '\0');
  // Each byte depends on its position, so a dropped, repeated or misplaced chunk changes the
  // digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  Sha256 h;
  // Steps grow as 1, 4, 13, 40, 121, … (step * 3 + 1), so chunks are both smaller and far larger
  // than one block and start at uneven offsets. substr trims the last chunk at the end of the
  // data.
  for (std::size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 + 1) {
    h.update(std::string_view(data).substr(pos, step));
  }
  EXPECT_EQ(h.finish(), sha256(data));
  // finish resets the object: the next digest covers only "abc", and a finish with no update in
  // between gives the empty-input digest.
  h.update(std::string_view("abc"));
  EXPECT_EQ(h.finish(), sha256(std::string_view("abc")));
  EXPECT_EQ(h.finish(), sha256(std::string_view("")));
}

TEST(Sha256File, HashesAndCountsTheWholeFile) {
  test::TempDir dir;
  // Large enough to need several read pieces, and 3 bytes past a round size so the last piece is
  // partial.
  std::string big(10 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Row {
    const char* name;
    std::string content;
  };
  const std::vector<Row> rows = {{"empty", ""}, {"small", "hello"}, {"several read pieces", big}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir / row.name;
    test::write_file(path, row.content);
    auto got = sha256_file(path);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->sha256, sha256(row.content));
    EXPECT_EQ(got->size, row.content.size());
  }
}

// F_GETFD returns -1 once the descriptor is closed, so this tells whether sha256_file released it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Sha256File, ClosesTheFileOnEveryPath) {
  test::TempDir dir;
  test::write_file(dir / "f", "content");

  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sha256_file(fd).has_value());
  EXPECT_FALSE(is_open(fd));

  // Reading a folder fails with the system's error, and the descriptor is still closed.
  fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto failed = sha256_file(fd);
  ASSERT_FALSE(failed.has_value());
  // open with O_DIRECTORY succeeds on the folder; it is the read that fails, with EISDIR.
  EXPECT_EQ(failed.error().value(), EISDIR);
  EXPECT_FALSE(is_open(fd));

  auto missing = sha256_file(dir / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST(Sha256File, RefusesWhatIsNoRegularFileUnread) {
  // A FIFO with no writer would hold a plain open for good; /dev/zero never ends.
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const std::filesystem::path path : {dir / "fifo", std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    auto got = sha256_file(path);
    ASSERT_FALSE(got.has_value());
    // Both are refused with EINVAL before any read, which is why this test neither blocks on the
    // FIFO nor reads forever.
    EXPECT_EQ(got.error().value(), EINVAL);
  }
  // A link to a regular file outside any game folder is still followed.
  test::write_file(dir / "target", "abc");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  auto linked = sha256_file(dir / "link");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->sha256, sha256(std::string_view("abc")));
}

}  // namespace
}  // namespace obryn
