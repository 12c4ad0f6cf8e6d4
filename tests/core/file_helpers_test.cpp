/*
 * Tests small file helpers: text helpers (or_none, sanitize_id, utf8_lossy), walking and listing
 * folders (collect_files, list_dlls, first_entry_name, list_names), tree deletion with a listing
 * function that can be swapped in (delete_tree_at), and is_safe_relative_path. Each test builds
 * its files in a temporary GameFolder. Names are compared after sorting, since the order a folder
 * is read in is not fixed.
 */
#include "core/util/file_helpers.hpp"
#include "core/util/tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fs/unique_fd.hpp"
#include "core/util/path_rule.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

using test::GameFolder;

std::vector<std::string> sorted_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// collect_files appends to files. Names are made relative to root so the results compare as short
// strings.
std::vector<std::string> collected_names(const std::filesystem::path& root, std::uint32_t depth) {
  std::vector<CollectedFile> files;
  collect_files(root, depth, files);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.path.lexically_relative(root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only nullopt becomes "none"; an empty string stays empty.
TEST(FileHelpers, OrNoneKeepsEmptyText) {
  EXPECT_EQ(or_none(std::nullopt), "none");
  EXPECT_EQ(or_none(std::string()), "");
  EXPECT_EQ(or_none(std::string("x")), "x");
}

// Letters, digits, underscore and hyphen are kept. Spaces, dots, slashes and non-ASCII bytes are
// dropped, so an id made only of dropped characters becomes empty.
TEST(FileHelpers, SanitizeIdTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lobby tally 1.2", "lobbytally12"},
      {"../Bin", "Bin"},
      {"Ab_c-9", "Ab_c-9"},
      {"caf\xC3\xA9", "caf"},
      {"./..", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_id(in), out) << in;
}

TEST(FileHelpers, Utf8LossyReplacesEachBrokenSequence) {
  EXPECT_EQ(utf8_lossy("a\xC3\xA9z"), "a\xC3\xA9z");
  // A valid multibyte sequence passes unchanged. A lone invalid byte becomes the three-byte
  // replacement sequence.
  EXPECT_EQ(utf8_lossy("a\xFFz"), "a\xEF\xBF\xBDz");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xE2\x82z"), "\xEF\xBF\xBDz");
  // Here each of the three bytes gets its own replacement, unlike the truncated case above.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Depth 0 gives only root entries. Links, including the broken one, are listed as entries, and
// dirlink is never entered, so only depth 1 adds sub/inner.log and deep.log never appears. A
// missing root gives an empty list.
TEST(FileHelpers, CollectFilesHonoursDepthAndNeverEntersLinks) {
  GameFolder g;
  g.file("top.log");
  g.file("sub/inner.log");
  g.file("sub/deeper/deep.log");
  g.link("dirlink", g.path() / "sub");
  g.link("filelink", g.path() / "top.log");
  g.link("broken", g.path() / "missing");
  const std::vector<std::string> links = {"broken", "dirlink", "filelink"};

  auto depth0 = collected_names(g.path(), 0);
  std::vector<std::string> want0 = links;
  want0.push_back("top.log");
  std::sort(want0.begin(), want0.end());
  EXPECT_EQ(depth0, want0);

  auto depth1 = collected_names(g.path(), 1);
  auto want1 = want0;
  want1.push_back("sub/inner.log");
  std::sort(want1.begin(), want1.end());
  EXPECT_EQ(depth1, want1);

  EXPECT_TRUE(collected_names(g.path() / "missing", 3).empty());
}

// Only regular files with the library-style names shown are listed, matched without regard to
// case, each with its size in parentheses. readme.txt and the folder named folder.dll are left
// out.
TEST(FileHelpers, ListDllsMatchesLibraryNamesOnRegularFiles) {
  GameFolder g;
  g.file("dlls/Big.DLL", "12345");
  g.file("dlls/x.dll.old", "12");
  g.file("dlls/a.off", "");
  g.file("dlls/b.ASI", "1");
  g.file("dlls/readme.txt", "skip");
  g.folder("dlls/folder.dll");
  auto listing = DirListing::adopt_checked(::open((g / "dlls").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(listing);
  std::vector<std::string> got;
  while (auto line = list_dlls(*listing)) got.push_back(*line);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Big.DLL (5)", "a.off (0)", "b.ASI (1)", "x.dll.old (2)"}));
}

// Each call gives one name until the listing runs out. Folders are included, "." and ".." are not,
// and broken bytes in a name are replaced as utf8_lossy does.
TEST(FileHelpers, FirstEntryNameListsEveryEntryOnce) {
  GameFolder g;
  g.file("d/one");
  g.folder("d/two");
  g.file("d/bad\xFFname");
  auto listing = DirListing::adopt_checked(::open((g / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(listing);
  std::vector<std::string> got;
  while (auto name = first_entry_name(*listing)) got.push_back(*name);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"bad\xEF\xBF\xBDname", "one", "two"}));
}

// A listing that cannot be made or read to its end is a failure, never a shorter list; and a
// tree whose folder cannot be listed is not deleted as if it were empty.
TEST(FileHelpers, AFailedListingIsAnErrorAndKeepsTheTree) {
  GameFolder g;
  g.file("d/one", "1");
  g.file("d/sub/two", "2");
  // The descriptor of a folder opened as a path only: dup and fdopendir take it, readdir fails.
  UniqueFd path_only(::open((g / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  UniqueFd real(::open((g / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(path_only && real);
  // -1 fails at the dup, and the path-only descriptor fails at readdir. Both report EBADF rather
  // than a shorter list.
  const std::vector<std::pair<std::string, int>> rows = {{"a descriptor that does not dup", -1},
                                                         {"a readdir that sets errno", path_only.get()}};
  for (const auto& [what, fd] : rows) {
    SCOPED_TRACE(what);
    auto names = list_names(fd);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), std::errc::bad_file_descriptor);
  }
  auto whole = list_names(real.get());
  ASSERT_TRUE(whole);
  EXPECT_EQ(sorted_names(*whole), (std::vector<std::string>{"one", "sub"}));

  // sub cannot be listed: nothing below it goes, nor the folders above it.
  const ListFn failing_in_sub = [&](int fd) -> std::expected<std::vector<std::string>, std::error_code> {
    struct stat st {}, sub {};
    if (::fstat(fd, &st) == 0 && ::stat((g / "d/sub").c_str(), &sub) == 0 && st.st_ino == sub.st_ino)
      return std::unexpected(std::make_error_code(std::errc::io_error));
    return list_names(fd);
  };
  // delete_tree_at returns the failed path and its error, or empty on success. After the failure,
  // sub/two is still there.
  const auto failed = delete_tree_at(real.get(), "sub", failing_in_sub);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->path, "sub");
  EXPECT_EQ(failed->error, std::errc::io_error);
  EXPECT_EQ(g.read("d/sub/two"), "2");
  // With the real listing the whole tree goes. A second call on the missing entry also returns
  // empty.
  EXPECT_FALSE(delete_tree_at(real.get(), "sub"));
  EXPECT_FALSE(g.has("d/sub"));
  EXPECT_FALSE(delete_tree_at(real.get(), "sub"));  // gone already
}

// Only non-empty relative paths made of plain parts pass. Rejected are a leading slash, ".."
// anywhere in the text (even "a..b"), a backslash, a drive colon, an empty or "." part, a trailing
// slash and an embedded NUL.
TEST(PathRule, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Obryn/data/file.sga", true}, {"a.b/c.d", true},   {"", false},
      {"/etc/passwd", false},        {"a/../b", false},   {"a..b", false},
      {"a\\b", false},               {"c:/x", false},     {"a//b", false},
      {"./a", false},                {"a/", false},       {std::string("a\0b", 3), false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_safe_relative_path(path), ok) << path;
}

}  // namespace
}  // namespace obryn
