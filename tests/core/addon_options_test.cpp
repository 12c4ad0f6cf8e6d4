/*
 * Tests the line-preserving INI editing used to write add-on options. A table and a generated run
 * check ini_edit, the latter using independent checkers for line-break style, kept lines and the
 * key as it would be read. Other tests check apply_component_options: which add-ons and options
 * get written, which paths are refused, and that links are not followed. One test checks how those
 * edits interact with take_out_addon. LobbyTally normalisation is tested both as pure text and as
 * a rewrite on disk.
 */
#include "core/update/addon_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/update/addon_takeout.hpp"
#include "core/update/state.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// Sorted, so two snapshots compare equal regardless of the iteration order.
std::vector<fs::path> entries_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IniEdit, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // after setting Key=v in the section
    std::string section = "Sec";
  };
  // The output uses \r\n endings when the text is empty or holds any \r\n, and \n otherwise.
  // Example: "a=1\nb=2\r" has no \r\n, so the new section is written in \n style. Section and key
  // names match case-insensitively for A to Z only.
  const std::vector<Case> cases = {
      {"an empty text takes \r\n endings", "", "[Sec]\r\nKey=v\r\n"},
      {"no matching section: blank line, header and key appended in \n endings",
       "a=1\n[Other]\nKey=2\n", "a=1\n[Other]\nKey=2\n\n[Sec]\nKey=v\n"},
      {"key added just before the next header, after the section's closing lines",
       "[Sec]\nx=1\n; note\n\n[Next]\ny=2\n", "[Sec]\nx=1\n; note\n\nKey=v\n[Next]\ny=2\n"},
      {"matching section last: key becomes the last line", "[Other]\na=1\n[Sec]\nx=1\n",
       "[Other]\na=1\n[Sec]\nx=1\nKey=v\n"},
      {"loose header and key line match, replaced in the catalogue's spelling",
       "[ sEC  ]\n   kEY  =  old ; note\nz=1\n", "[ sEC  ]\nKey=v\nz=1\n"},
      {"a commented key and a line without = are not key lines",
       "[Sec]\n;Key=1\nKey\n", "[Sec]\n;Key=1\nKey\nKey=v\n"},
      {"the key twice: only the first is replaced", "[Sec]\nkey=1\nKEY=2\n", "[Sec]\nKey=v\nKEY=2\n"},
      {"the section twice: only its first occurrence gets the key",
       "[Sec]\na=1\n[Sec]\nKey=old\n", "[Sec]\na=1\nKey=v\n[Sec]\nKey=old\n"},
      {"the key in another section is left alone", "[Other]\nKey=1\n[Sec]\n",
       "[Other]\nKey=1\n[Sec]\nKey=v\n"},
      {"one \r\n anywhere: every line ends in \r\n", "[Sec]\r\na=1\nb=2",
       "[Sec]\r\na=1\r\nb=2\r\nKey=v\r\n"},
      {"a missing final line ending is added", "[Sec]\nKey=1", "[Sec]\nKey=v\n"},
      {"a lone \r ending the last line is its line break, not kept before the written one",
       "a=1\nb=2\r", "a=1\nb=2\n\n[Sec]\nKey=v\n"},
      {"the same after \r\n endings", "[Sec]\r\nb=2\r", "[Sec]\r\nb=2\r\nKey=v\r\n"},
      {"other lines kept byte for byte, bytes that are not UTF-8 included",
       "\t; h\xff\n[Sec]\n  \xfe=\x80 \nKey=1\n", "\t; h\xff\n[Sec]\n  \xfe=\x80 \nKey=v\n"},
      {"a lone \r ends a line: the section and key behind it are found", "[Sec]\rKey=1\r",
       "[Sec]\nKey=v\n"},
      {"\r\r after a line is its end and an empty line, in the file's \n style",
       "a=1\nb=2\r\r", "a=1\nb=2\n\n\n[Sec]\nKey=v\n"},
      {"lone \r amid \r\n endings: every line ends in \r\n", "[Sec]\r\nx=1\rKey=1\r\ny=2\r",
       "[Sec]\r\nx=1\r\nKey=v\r\ny=2\r\n"},
      {"\r\r\n is a lone \r and a \r\n", "[Sec]\r\r\nx=1\n", "[Sec]\r\n\r\nx=1\r\nKey=v\r\n"},
      {"all three styles mixed, no \r\n between \n and \r", "a=1\n\r[Sec]\r\nKey=1",
       "a=1\r\n\r\n[Sec]\r\nKey=v\r\n"},
      {"names differing outside A to Z do not match", "[S\xc3\xa9" "c]\nKey=1\n",
       "[S\xc3\xa9" "c]\nKey=1\n\n[S\xc3\x89" "c]\nKey=v\n", "S\xc3\x89" "c"},
      {"a header right after a byte-order mark is read, and the mark stays first",
       "\xEF\xBB\xBF[Sec]\r\nKey=0\r\n", "\xEF\xBB\xBF[Sec]\r\nKey=v\r\n"},
      {"a mark alone is an empty text after it", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Sec]\r\nKey=v\r\n"},
  };
  // Every case sets Key to "v" in the case's section, which is "Sec" unless the case gives
  // another.
  for (const auto& c : cases) EXPECT_EQ(ini_edit(c.text, c.section, "Key", "v"), c.expected) << c.what;
}

// The line-break style of a text: "\r\n", "\n" or "\r" when it uses that one alone, "" when
// it has none, "mixed" otherwise.
std::string style_of(std::string_view text) {
  // A \r followed by \n counts as a single \r\n pair, and the \n is skipped so it is not counted
  // again.
  std::size_t crlf = 0, lf = 0, cr = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++crlf;
      ++i;
    } else if (text[i] == '\r') {
      ++cr;
    } else if (text[i] == '\n') {
      ++lf;
    }
  }
  // Counts how many of the three styles occur at least once.
  const int styles = (crlf > 0) + (lf > 0) + (cr > 0);
  if (styles > 1) return "mixed";
  return crlf ? "\r\n" : lf ? "\n" : cr ? "\r" : "";
}

// The longest common subsequence of two line lists.
std::size_t common_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Here n[i][j] is the longest common subsequence of the first i lines of a and the first j lines
  // of b. Example: {x, y} against {y} gives 1.
  std::vector<std::vector<std::size_t>> n(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      n[i][j] = a[i - 1] == b[j - 1] ? n[i - 1][j - 1] + 1 : std::max(n[i - 1][j], n[i][j - 1]);
  return n[a.size()][b.size()];
}

// The line the first section named `section` holds for `key` (as the add-on would read it), or
// nothing when that section or key is missing.
std::optional<std::string> key_line_of(std::string_view text, std::string_view section,
                                       std::string_view key) {
  // in is true inside a header that matches the section. seen stays true once that section has
  // been entered, so the next header ends the search and only the first occurrence counts.
  bool in = false, seen = false;
  const auto lower = [](std::string_view s) {
    std::string out(s);
    // Lowercases A to Z only, like the editor's matching; other bytes compare as they are.
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
  };
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  for (std::string_view line : split_ini_lines(text)) {
    const std::string_view t = trimmed(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      // The next header was reached after the matching section without finding the key.
      if (seen) return std::nullopt;
      in = lower(trimmed(t.substr(1, t.size() - 2))) == lower(section);
      seen = in;
    } else if (in) {
      const std::size_t eq = t.find('=');
      // The key is compared trimmed and without case, but the line is returned untrimmed, so the
      // test sees the exact text written.
      if (eq != std::string_view::npos && lower(trimmed(t.substr(0, eq))) == lower(key))
        return std::string(line);
    }
  }
  return std::nullopt;
}

// Over generated files of headers, key lines, comments and blanks in every line-break style
// (and none at the end), every edit: gives a file that a second edit leaves as it is; leaves
// one style, "\r\n" exactly when the file was empty or had one; keeps every line of the file
// but the one it replaces; and makes the first matching section hold the key line.
TEST(IniEdit, TwiceEqualsOnceInOneStyleOverGeneratedFiles) {
  // The pieces include a header without a closing bracket, a bare key, a commented key,
  // differently cased headers and bytes that are not UTF-8.
  const std::vector<std::string> pieces = {
      "[Sec]", "[ sEC ]", "[Other]", "[Sec", "Key=1", "  kEY = 2 ; old", "other=3",
      ";Key=4", "Key", "", "  ", "x\xff=\x80", "[sec]"};
  const std::vector<std::string> endings = {"\n", "\r\n", "\r", "\r\r", "\r\r\n"};
  const std::vector<std::string> sections = {"Sec", "Other", "New"};
  const std::vector<std::string> keys = {"Key", "other"};
  const std::vector<std::string> values = {"v", "", "1 ; spaced "};
  // A fixed seed makes every run generate the same files.
  std::mt19937 random(59);
  const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  for (int run = 0; run < 20000; ++run) {
    std::string text;
    // Most files keep one style, as files do; some mix them.
    const std::string usual = pick(endings);
    // Between zero and eight lines; zero lines gives the empty text.
    const std::size_t lines = random() % 9;
    for (std::size_t i = 0; i < lines; ++i) {
      text += pick(pieces);
      // There is always an ending between lines, and after the last line two times in three. One
      // ending in four is picked afresh, which mixes styles.
      if (i + 1 < lines || random() % 3) text += random() % 4 ? usual : pick(endings);
    }
    const std::string section = pick(sections), key = pick(keys), value = pick(values);
    SCOPED_TRACE(::testing::PrintToString(text) + " " + section + "." + key + "=" + value);

    const std::string once = ini_edit(text, section, key, value);
    // Editing twice must give the same text as editing once.
    ASSERT_EQ(ini_edit(once, section, key, value), once);
    const bool crlf = text.empty() || text.find("\r\n") != std::string::npos;
    ASSERT_EQ(style_of(once), crlf ? "\r\n" : "\n");
    ASSERT_TRUE(once.ends_with(crlf ? "\r\n" : "\n"));
    const auto before = split_ini_lines(text);
    // At most one original line, the replaced key line, may be missing from the result.
    ASSERT_GE(common_lines(before, split_ini_lines(once)) + 1, before.size());
    // With the value "1 ; spaced ", the trailing space must survive, since the line is compared
    // exactly.
    ASSERT_EQ(key_line_of(once, section, key), key + "=" + value);
  }
}

struct ApplyOptions : ::testing::Test {
  test::GameFolder game;
  // Keyed as "component.option", for example "hud.small".
  std::map<std::string, bool> switches;
  std::map<std::string, std::string> values;

  // Writes a state file for the add-on; an empty version string is used to model an add-on that is
  // not installed.
  void install(const std::string& id, const std::string& version = "1.0") {
    auto target = component_target(game.path(), id);
    ASSERT_TRUE(target);
    ASSERT_TRUE(write_state(*target, State{version, "main", {}}));
  }
  static ComponentOption option(std::string id, std::string ini, std::string key) {
    ComponentOption o;
    o.id = std::move(id);
    o.ini = std::move(ini);
    o.section = "Main";
    o.key = std::move(key);
    return o;
  }
  void apply(const std::vector<Component>& components) {
    apply_component_options(game.path(), components, switches, values);
  }
};

TEST_F(ApplyOptions, WritesEachOptionInListOrderIntoItsFile) {
  install("hud");
  Component hud;
  hud.id = "hud";
  // This entry lives in options, while the three below go in settings. Only the settings are
  // written, so Obryn_DLLs/hud.ini is never created.
  hud.options = {option("ignored", "Obryn_DLLs/hud.ini", "Ignored")};
  auto big = option("big", "Obryn_DLLs/hud/hud.ini", "Big");
  // With no entry in switches, the default decides, and "on" is written as "1".
  big.default_ = true;  // no user entry: the default decides
  auto small = option("small", "Obryn_DLLs/hud/hud.ini", "Small");
  // Switched off by the user, so its off text "no" is written.
  small.on = "yes";
  small.off = "no";
  auto size = option("size", "Obryn_DLLs/hud/hud.ini", "Size");
  size.choices = {{"low", {}}, {"high", {}}};
  size.default_value = "high";
  hud.settings = {big, small, size};
  switches["hud.small"] = false;
  values["hud.size"] = "low";

  apply({hud});
  // Missing file and folder created; the shared file carries all three edits.
  EXPECT_EQ(game.read("Obryn_DLLs/hud/hud.ini"), "[Main]\r\nBig=1\r\nSmall=no\r\nSize=low\r\n");
  EXPECT_FALSE(game.has("Obryn_DLLs/hud.ini"));

  // A value outside the choices falls back to default_value.
  values["hud.size"] = "medium";  // not a choice: default_value wins
  switches["hud.big"] = false;
  apply({hud});
  EXPECT_EQ(game.read("Obryn_DLLs/hud/hud.ini"), "[Main]\r\nBig=0\r\nSmall=no\r\nSize=high\r\n");
}

TEST_F(ApplyOptions, AddOnsThatAreNotInstalledAreLeftAlone) {
  // The empty version counts as not installed, and "absent" has no state file at all; neither
  // option file may change.
  install("empty", "");
  game.file("cfg/empty.ini", "[Main]\nKey=old\n");
  game.file("cfg/absent.ini", "[Main]\nKey=old\n");
  Component empty;
  empty.id = "empty";
  empty.options = {option("k", "cfg/empty.ini", "Key")};
  Component absent;
  absent.id = "absent";
  absent.options = {option("k", "cfg/absent.ini", "Key")};
  apply({empty, absent});
  EXPECT_EQ(game.read("cfg/empty.ini"), "[Main]\nKey=old\n");
  EXPECT_EQ(game.read("cfg/absent.ini"), "[Main]\nKey=old\n");
}

TEST_F(ApplyOptions, PathsThatCouldLeaveTheGameFolderWriteNothing) {
  install("hud");
  game.folder("sub");
  Component hud;
  hud.id = "hud";
  // Each path is refused, including "sub/a..ini", whose name merely contains "..".
  for (std::string ini : {"", "../escape.ini", "sub/a..ini", "sub/../x.ini", "/tmp/abs.ini",
                          "sub\\win.ini", "sub//x.ini", "./x.ini"})
    hud.options.push_back(option("o", ini, "Key"));
  // Snapshots the folder above the game folder, so any write escaping one level would show up.
  auto before = entries_below(game.path().parent_path());
  apply({hud});
  EXPECT_EQ(entries_below(game.path().parent_path()), before);
}

TEST_F(ApplyOptions, LinksInsideTheGameFolderAreNotFollowed) {
  install("hud");
  auto outside_ini = game.outside() / "target.ini";
  test::write_file(outside_ini, "[Main]\nKey=outside\n");
  // One link to a file outside the game folder and one to a folder outside it.
  game.link("linked.ini", outside_ini);
  game.link("linkdir", game.outside());
  Component hud;
  hud.id = "hud";
  hud.options = {option("a", "linked.ini", "Key"), option("b", "linkdir/new.ini", "Key")};
  apply({hud});
  EXPECT_EQ(test::read_file(outside_ini), "[Main]\nKey=outside\n");
  // The link itself remains a link; it is not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(game.path() / "linked.ini"));
  EXPECT_FALSE(fs::exists(game.outside() / "new.ini"));
}

TEST_F(ApplyOptions, AnUnchangedFileIsStillRewritten) {
  install("hud");
  auto path = game.file("hud.ini", "[Main]\r\nKey=0\r\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path, old_time);
  Component hud;
  hud.id = "hud";
  hud.options = {option("k", "hud.ini", "Key")};
  apply({hud});
  EXPECT_EQ(game.read("hud.ini"), "[Main]\r\nKey=0\r\n");
  // The content is identical, yet the file is written again, so its time moves forward.
  EXPECT_GT(fs::last_write_time(path), old_time);
}

// An option the launcher writes into a file the add-on placed leaves that file the add-on's: the
// switch-off takes it away, and gives back the player's file it had replaced, without taking the
// edit for the player's.
TEST_F(ApplyOptions, AFileTheAddonPlacedStaysItsOwnAfterAnOptionEdit) {
  // hud.ini is a file the add-on placed. cfg.ini replaced a player's file, which the backup still
  // holds.
  game.file("hud.ini", "[Main]\r\nKey=0\r\n");
  game.file(".obryn_launcher/backup/hud/cfg.ini", "the player's");
  game.file("cfg.ini", "[Main]\r\nKey=0\r\n");
  auto target = component_target(game.path(), "hud");
  ASSERT_TRUE(target);
  State state{"1.0", "main", {}};
  // Both files are recorded in the add-on's state with their current size, time and digest, as
  // files it placed.
  for (const std::string path : {"hud.ini", "cfg.ini"}) {
    auto stamp = file_size_mtime(game.path() / path);
    ASSERT_TRUE(stamp);
    state.files.push_back({path, stamp->size, stamp->mtime, test::recorded_digest(game.path() / path, "")});
  }
  ASSERT_TRUE(write_state(*target, state));
  Component hud;
  hud.id = "hud";
  hud.options = {option("a", "hud.ini", "Key"), option("b", "cfg.ini", "Key")};
  // Both options are switched on, so Key is written as "1" in each file.
  switches["hud.a"] = true;
  switches["hud.b"] = true;
  apply({hud});
  ASSERT_EQ(game.read("hud.ini"), "[Main]\r\nKey=1\r\n");

  // Taking the add-on out deletes hud.ini despite the edit, and puts the player's cfg.ini back
  // from the backup.
  auto out = take_out_addon(game.path(), "hud");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_FALSE(game.has("hud.ini"));
  EXPECT_EQ(game.read("cfg.ini"), "the player's");
}

TEST(LobbyTally, Normalise) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The output always uses \r\n endings. An existing LobbyTally section in any case is kept as it
  // stands, without adding ShowRatingInName. The UI and CHAT sections are dropped whatever their
  // case, but "!FILTER" in capitals is kept.
  const std::vector<Case> cases = {
      {"", "[LobbyTally]\r\nShowRatingInName=1\r\n"},
      {"[Guard]\nA=1\n[Main]\nB=2 !filter\nC=3\n",
       "[LobbyTally]\r\nShowRatingInName=1\r\n[Main]\r\nC=3\r\n"},
      // Dropped sections in any case run to the next header; blank lines inside them go too.
      {"[lobbytally]\r\nX=1\r\n [UI] \r\n\r\nY=2\r\n[CHAT]\r\nZ=1\r\n[Keep]\r\nW=!FILTER\r\n",
       "[lobbytally]\r\nX=1\r\n[Keep]\r\nW=!FILTER\r\n"},
      // A header holding !filter is dropped itself but ends a dropped section.
      {"[Guard]\nA=1\n[x !filter]\nB=1\n[LobbyTally]", "B=1\r\n[LobbyTally]\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_lobbytally(c.text), c.expected) << c.text;
}

TEST(LobbyTally, RewriteCreatesChangesOrLeavesTheFile) {
  test::GameFolder game;
  // A missing file is created with the default section.
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.ini"), "[LobbyTally]\r\nShowRatingInName=1\r\n");

  auto path = game.file("Obryn_DLLs/LobbyTally.ini", "[Guard]\nA=1\n[Main]\nB=2 !filter\nC=3\n");
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(game.read("Obryn_DLLs/LobbyTally.ini"),
            "[LobbyTally]\r\nShowRatingInName=1\r\n[Main]\r\nC=3\r\n");

  // The text is already normal, so the rewrite below must leave the file, and its time, untouched.
  game.file("Obryn_DLLs/LobbyTally.ini", "[LOBBYtally]\r\nShowRatingInName=0\r\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(path, old_time);
  ASSERT_TRUE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(fs::last_write_time(path), old_time);
}

TEST(LobbyTally, AFileThatCannotBeReadIsNeitherFollowedNorReplaced) {
  test::GameFolder game;
  auto outside = game.outside() / "LobbyTally.ini";
  test::write_file(outside, "[Guard]\nsecret=1\n");
  game.link("Obryn_DLLs/LobbyTally.ini", outside);
  // The link is refused and the call reports failure; the file outside keeps its content and the
  // link stays in place.
  EXPECT_FALSE(rewrite_lobbytally_ini(game.path()));
  EXPECT_EQ(test::read_file(outside), "[Guard]\nsecret=1\n");
  EXPECT_TRUE(fs::is_symlink(game.path() / "Obryn_DLLs/LobbyTally.ini"));
}

}  // namespace
}  // namespace obryn
