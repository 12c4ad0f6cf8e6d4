/*
 * Checks the InjectedFiles editing in three layers: the pure text edit, which returns new text
 * only when something changes; the list splitter; and set_injected, which edits every launch
 * configuration in a game folder. Files are picked by a case-insensitive ".launchconfig" extension
 * and must be regular files. set_injected returns the names it rewrote. A file it cannot read
 * fails the whole call and leaves that file byte for byte. A linked configuration is replaced by a
 * plain file in the folder rather than written through.
 */
#include "core/update/injected.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

using test::GameFolder;

// `on` true asks for the name to be listed, false for every copy of it to be taken out.
struct Case {
  std::string what;
  std::string before;
  std::string name;
  bool on;
  std::string after;  // equal to `before` when the file must stay untouched
};

// Traced from the rows: names match case-insensitively, and an edited list is joined with ", ". A
// line counts only when it starts with "InjectedFiles=" at its first column; otherwise a new line
// is appended. One CRLF anywhere makes every break CRLF. A final break is written only when the
// text already ended with one, and an empty file gets none.
TEST(InjectedFiles, EditTable) {
  const std::vector<Case> cases = {
      {"add to bare comma list", "A=1\nInjectedFiles=A.dll,B.dll\n", "c.dll", true,
       "A=1\nInjectedFiles=A.dll, B.dll, c.dll\n"},
      {"already present in other case, untidy line kept",
       "InjectedFiles= A.dll , ,B.dll\n", "a.dll", true, "InjectedFiles= A.dll , ,B.dll\n"},
      {"remove in other case", "InjectedFiles=A.dll,B.dll\n", "b.DLL", false, "InjectedFiles=A.dll\n"},
      {"remove the last entry", "InjectedFiles=B.dll", "b.dll", false, "InjectedFiles="},
      {"remove every copy", "InjectedFiles=B.dll, A.dll, b.DLL", "b.dll", false, "InjectedFiles=A.dll"},
      {"removing an absent name", "InjectedFiles=A.dll\n", "b.dll", false, "InjectedFiles=A.dll\n"},
      {"missing line added", "X=1\r\nY=2\r\n", "c.dll", true, "X=1\r\nY=2\r\nInjectedFiles=c.dll\r\n"},
      {"missing line, off", "X=1\n", "c.dll", false, "X=1\n"},
      {"empty file", "", "c.dll", true, "InjectedFiles=c.dll"},
      {"CRLF kept with final break", "X=1\r\nInjectedFiles=A.dll\r\n", "c.dll", true,
       "X=1\r\nInjectedFiles=A.dll, c.dll\r\n"},
      {"one CRLF makes every break CRLF", "X=1\nInjectedFiles=\r\nZ", "c.dll", true,
       "X=1\r\nInjectedFiles=c.dll\r\nZ"},
      {"LF kept without final break", "X=1\nInjectedFiles=A.dll", "c.dll", true,
       "X=1\nInjectedFiles=A.dll, c.dll"},
      {"leading blanks: not the line", "  InjectedFiles=A.dll\n", "c.dll", true,
       "  InjectedFiles=A.dll\nInjectedFiles=c.dll\n"},
      {"every such line edited", "InjectedFiles=A.dll\nInjectedFiles=\n", "c.dll", true,
       "InjectedFiles=A.dll, c.dll\nInjectedFiles=c.dll\n"},
      {"other lines byte for byte", "x = y \t\nInjectedFiles=A.dll\n\n", "A.dll", false,
       "x = y \t\nInjectedFiles=\n\n"},
  };
  for (const auto& c : cases) {
    // An unchanged case leaves `edited` empty, so value_or(before) lets the same comparison cover
    // both kinds of row.
    auto edited = edit_launch_config(c.before, c.name, c.on);
    EXPECT_EQ(edited.value_or(c.before), c.after) << c.what;
    // A no-op edit must return nothing, not the same text, because callers use the empty result to
    // skip rewriting the file.
    EXPECT_EQ(edited.has_value(), c.after != c.before) << c.what;
  }
}

TEST(InjectedFiles, SplitTrimsAndDropsEmptyPieces) {
  // Blanks and tabs are trimmed around each piece, and empty pieces, including the one after a
  // trailing comma, are dropped.
  EXPECT_EQ(split_injected(" a.dll ,, b.dll,\t,"), (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_TRUE(split_injected("").empty());
}

// Other.LAUNCHCONFIG matches despite its case but already lists c.dll, so it stays untouched and
// is not returned. notes.txt has the wrong extension, and Dir.launchconfig is a folder.
TEST(InjectedFiles, SetInjectedRewritesOnlyLaunchConfigsThatChange) {
  GameFolder g;
  g.file("Obryn.launchconfig", "InjectedFiles=A.dll\r\n");
  g.file("Other.LAUNCHCONFIG", "InjectedFiles=c.dll\n");
  g.file("notes.txt", "InjectedFiles=\n");
  g.folder("Dir.launchconfig");
  auto r = set_injected(g.path(), "c.dll", true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, std::vector<std::string>{"Obryn.launchconfig"});
  EXPECT_EQ(g.read("Obryn.launchconfig"), "InjectedFiles=A.dll, c.dll\r\n");
  EXPECT_EQ(g.read("Other.LAUNCHCONFIG"), "InjectedFiles=c.dll\n");
  EXPECT_EQ(g.read("notes.txt"), "InjectedFiles=\n");
  // No temporary of the rewrite is left beside the edited file.
  EXPECT_FALSE(g.has("Obryn.launchconfig.obryntmp"));

  GameFolder empty;
  auto none = set_injected(empty.path(), "c.dll", true);
  ASSERT_TRUE(none);
  // A folder with no configurations is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

TEST(InjectedFiles, SetInjectedFailures) {
  GameFolder g;
  EXPECT_FALSE(set_injected(g / "missing", "c.dll", true));
  // The 0xFF byte makes the file unreadable as text, which fails the whole call with the file's
  // name and the illegal-byte-sequence message.
  g.file("Bad.launchconfig", "InjectedFiles=\xFF\n");
  auto r = set_injected(g.path(), "c.dll", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Bad.launchconfig: cannot be read: " +
                              std::make_error_code(std::errc::illegal_byte_sequence).message());
  EXPECT_EQ(g.read("Bad.launchconfig"), "InjectedFiles=\xFF\n");
}

TEST(InjectedFiles, LinkedLaunchConfigIsReplacedNotWrittenThrough) {
  GameFolder g;
  test::write_file(g.outside() / "real.launchconfig", "InjectedFiles=\n");
  g.link("Obryn.launchconfig", g.outside() / "real.launchconfig");
  auto r = set_injected(g.path(), "c.dll", true);
  ASSERT_TRUE(r);
  // The game folder's entry now holds the edited list while the linked target keeps its old text,
  // so the link was replaced rather than followed.
  EXPECT_EQ(g.read("Obryn.launchconfig"), "InjectedFiles=c.dll\n");
  EXPECT_EQ(test::read_file(g.outside() / "real.launchconfig"), "InjectedFiles=\n");
}

}  // namespace
}  // namespace obryn
