// The program's own files: a failure names the file and the system's reason, as a disk failure.
#include "core/util/file_io.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, AFailureNamesThePathAndTheReason) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  test::write_file(dir / "large", "0123456789");
  struct Row {
    const char* name;
    std::size_t cap;
    std::string reason;
  };
  // Each row gives a name, a size cap and the expected reason. The folder fails as `EISDIR`, and
  // the ten-byte file under a cap of 4 fails as `EFBIG`; both messages come from the generic
  // category so they match the platform's wording.
  const Row rows[] = {
      {"missing", 64, "No such file or directory"},
      {"folder", 64, std::error_code(EISDIR, std::generic_category()).message()},
      {"large", 4, std::error_code(EFBIG, std::generic_category()).message()},
  };
  for (const auto& row : rows) {
    auto got = read_whole_file(dir / row.name, row.cap);
    ASSERT_FALSE(got) << row.name;
    // The expected error is the full path, ": ", then the reason, wrapped as a disk failure.
    EXPECT_EQ(got.error(), UpdateError::disk((dir / row.name).string() + ": " + row.reason)) << row.name;
  }
  // A cap equal to the file's ten bytes reads it whole, so the cap is inclusive: 10 against 10
  // passes, while 10 against 4 failed above.
  EXPECT_EQ(read_whole_file(dir / "large", 10).value_or(""), "0123456789");
}

TEST(WriteFileAtomic, AMissingFolderIsADiskFailureNamingIt) {
  test::TempDir dir;
  const fs::path missing = dir / "no-such-folder";
  // The folder is missing, so no temporary can be made, and the message names the folder rather
  // than `settings.json`.
  auto got = write_file_atomic(missing, "settings.json", "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            UpdateError::disk("cannot create a temporary file in " + missing.string() +
                              ": No such file or directory"));
}

}  // namespace
}  // namespace obryn
