/*
 * Checks how the launcher writes the player's keydefaults.lua from the game's _keydefaults.lua
 * plus the changed bindings, and how it switches the gridkeys setting in configuration.lua.
 * replace_binding_line edits one binding line, build_keydefaults puts a two-line header before the
 * edited defaults, and set_gridkeys edits or adds the gridkeys entry in the configuration text.
 * The Writer fixture drives write_keydefaults and write_gridkeys against a fake home. The tests
 * check that a bad key, a malformed file, an oversized defaults file or a folder that cannot be
 * written leaves every file as it was.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::hotkeys_fixture;
using test::read_file;
using test::with_crlf;
using test::write_file;
using Bindings = std::map<std::string, std::string>;

// The error for a missing or non-UTF-8 _keydefaults.lua; the reader tests expect the same text.
constexpr const char* kNotWrittenYet =
    "the game has not written its key settings yet: start the game once, then come back";

// One plain binding, one grid binding and one name with no line in the defaults, which the written
// file cannot hold.
const Bindings kChanges = {
    {":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}, {":not_in_defaults", "B"}};

// Sorted, so a comparison does not depend on the order the folder lists its entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceBindingLine, PutsTheKeyBetweenTheFirstTwoQuotes) {
  // Only the first quoted text changes; the quotes in the trailing comment stay.
  EXPECT_EQ(replace_binding_line("\tattack = \"A\", -- \"x\"", "B"), "\tattack = \"B\", -- \"x\"");
  EXPECT_EQ(replace_binding_line("a = \"\"", "Control+A"), "a = \"Control+A\"");
  // With one quote, everything after it becomes the key and a closing quote is added.
  EXPECT_EQ(replace_binding_line("a = \"open", "B"), "a = \"B\"");
  // With no quote at all, the quoted key is appended to the line.
  EXPECT_EQ(replace_binding_line("a = none", "B"), "a = none\"B\"");
}

TEST(SetGridkeys, EditsOnlyTheValueOfItsOwnEntry) {
  // Each fixture pair runs with LF and with CR LF line ends, so the edit must keep the file's own
  // line ends.
  for (bool crlf : {false, true}) {
    auto fix = [&](const std::string& name) {
      const std::string text = hotkeys_fixture(name);
      return crlf ? with_crlf(text) : text;
    };
    EXPECT_EQ(set_gridkeys(fix("configuration_grid.lua"), true).value(),
              fix("configuration_grid_on.lua"));
    EXPECT_EQ(set_gridkeys(fix("configuration_plain.lua"), false).value(),
              fix("configuration_plain_off.lua"));
  }
}

TEST(SetGridkeys, ValueWithoutCommaKeepsWhatFollows) {
  // Only the digit changes; the closing brace and the "x = 5" after it stay.
  EXPECT_EQ(set_gridkeys("S = { setting = \"gridkeys\", value = 0 } x = 5", true).value(),
            "S = { setting = \"gridkeys\", value = 1 } x = 5");
  // Only the value's bytes change: the key and its blanks stay as written.
  EXPECT_EQ(set_gridkeys("S = { setting = \"gridkeys\", value=1}", false).value(),
            "S = { setting = \"gridkeys\", value=0}");
}

// A quoted text (a note, a key) is text: a brace in it is no end of an entry or of the file, and
// the word "value" in it is not the setting's value.
TEST(SetGridkeys, QuotedTextsAreText) {
  struct Row {
    const char* what;
    std::string text;
    bool grid;
    std::string expected;
  };
  // In the second row the table has no gridkeys entry, so one is added before the table's closing
  // brace; the quoted "{}" after the table must not be taken for that brace. In the third, the
  // word value inside the note is passed over and only the value entry's digit changes.
  const std::vector<Row> rows = {
      {"a brace in a note", "S = { setting = \"gridkeys\", note = \"}\", value = 0, }", true,
       "S = { setting = \"gridkeys\", note = \"}\", value = 1, }"},
      {"braces in a quoted text after the last table",
       "S = {\n\t{ setting = \"volume\", value = 3, },\n}\nname = \"{}\"\n", false,
       "S = {\n\t{ setting = \"volume\", value = 3, },\n\t \n\t{\n\t\tsetting = \"gridkeys\",\n"
       "\t\tvalue = 0,\n\t},\n}\nname = \"{}\"\n"},
      {"the word value in a note before the value",
       "S = {\n\t{\n\t\tsetting = \"gridkeys\",\n\t\tnote = \"the value here\",\n\t\tvalue = 0,\n\t},\n}\n", true,
       "S = {\n\t{\n\t\tsetting = \"gridkeys\",\n\t\tnote = \"the value here\",\n\t\tvalue = 1,\n\t},\n}\n"},
  };
  for (const Row& row : rows) {
    const auto edited = set_gridkeys(row.text, row.grid);
    ASSERT_TRUE(edited) << row.what << ": " << edited.error();
    EXPECT_EQ(*edited, row.expected) << row.what;
  }
  // The game reads the setting that was written.
  EXPECT_TRUE(gridkeys_enabled(*set_gridkeys(rows[2].text, true)));
}

TEST(SetGridkeys, RefusesFilesItCannotPlace) {
  struct Row {
    const char* text;
    const char* error;
  };
  // A gridkeys entry with no value of its own is refused even when a later table has one; a text
  // with no table at all gets the other message.
  const Row rows[] = {
      // The value of the next entry is not the gridkeys one.
      {"S = { { setting = \"gridkeys\" }, { setting = \"volume\", value = 1, } }",
       "configuration.lua: gridkeys has no value"},
      {"setting = \"gridkeys\"", "configuration.lua: gridkeys has no value"},
      {"Settings = 5", "configuration.lua is not what we expect"},
      {"", "configuration.lua is not what we expect"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(set_gridkeys(row.text, true).error(), row.error) << row.text;
}

TEST(BuildKeydefaults, TwoLinesAndAChange) {
  // The two header lines come first and only b's quoted key changes. The defaults end in a line
  // end and the written text ends in one more, so a blank line closes it.
  EXPECT_EQ(build_keydefaults("a = \"A\"\nb = \"B\"\n", {{":b", "C"}}),
            "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
            "Edit them there:\n-- the launcher rebuilds this file after game patches.\n"
            "a = \"A\"\nb = \"C\"\n\n");
}

struct Writer : ::testing::Test {
  test::FakeHome home;
  fs::path folder = test::make_key_settings(home);

  // Goes through the home's environment, so the folder is found as the launcher finds it.
  std::expected<void, std::string> write(const Bindings& bindings) {
    return write_keydefaults(home.env(), bindings);
  }
  // Takes the folder itself rather than the home.
  std::expected<void, std::string> switch_grid(bool grid) { return write_gridkeys(folder, grid); }
  std::string keydefaults() const { return read_file(folder / "keydefaults.lua"); }
  std::string configuration() const { return read_file(folder / "configuration.lua"); }
};

TEST_F(Writer, BuildsKeydefaultsFromTheDefaults) {
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf);
    auto fix = [&](const std::string& name) {
      const std::string text = hotkeys_fixture(name);
      return crlf ? with_crlf(text) : text;
    };
    write_file(folder / "_keydefaults.lua", fix("_keydefaults.lua"));
    write_file(folder / "configuration.lua", fix("configuration_grid.lua"));
    // kChanges holds a name with no line in the defaults, and the write still succeeds.
    ASSERT_TRUE(write(kChanges));
    ASSERT_TRUE(switch_grid(true));
    EXPECT_EQ(keydefaults(), fix("keydefaults_expected.lua"));
    EXPECT_EQ(configuration(), fix("configuration_grid_on.lua"));
  }
}

TEST_F(Writer, BindingOfNoLineGivesThePlainCopy) {
  // The defaults have no final line end.
  write_file(folder / "_keydefaults.lua", "a = \"A\"");
  ASSERT_TRUE(write({{":zzz", "Z"}}));
  // ":zzz" has no line, so the file is the header and the defaults unchanged, with a line end
  // added after the last line.
  EXPECT_EQ(
      keydefaults(),
      "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
      "Edit them there:\n-- the launcher rebuilds this file after game patches.\na = \"A\"\n");
}

TEST_F(Writer, NoBindingsRemoveKeydefaultsOnly) {
  // The folder starts empty, so with no keydefaults.lua an empty save succeeds and makes nothing.
  ASSERT_TRUE(write({}));
  EXPECT_TRUE(names_in(folder).empty());
  // A folder in the file's place is left alone and the save still succeeds.
  fs::create_directory(folder / "keydefaults.lua");
  ASSERT_TRUE(write({}));
  EXPECT_TRUE(fs::is_directory(folder / "keydefaults.lua"));
  fs::remove(folder / "keydefaults.lua");
  // A plain file is removed.
  write_file(folder / "keydefaults.lua", "x");
  ASSERT_TRUE(write({}));
  EXPECT_FALSE(fs::exists(folder / "keydefaults.lua"));
}

TEST_F(Writer, UnboundAndTheDefaultsOwnKeysAreWrittenOthersRefused) {
  write_file(folder / "_keydefaults.lua",
             "a = \".\"\nb = \"B\"\nc = \"C\"\nd = \"\\\\\"\ne = \"`\"\nf = \"\"\ng = \"{\"\n");
  struct Row {
    Bindings bindings;
    std::string error;  // empty: written
  };
  // The rows run in order against one folder, so the file checked at the end is the one written by
  // the last accepted row; every refused row leaves it as it was. Going by the rows: a key must be
  // a key of the defaults that the table knows; modifiers come as Control, Shift, Alt, each once
  // and in that order; an empty text unbinds.
  const std::vector<Row> rows = {
      {{{":b", "."}, {":c", ""}}, ""},
      // The defaults' keys after modifiers, as the table orders them.
      {{{":b", "Control+."}, {":c", "Shift+`"}, {":e", "Control+Shift+Alt+."}}, ""},
      {{{":b", "Shift+Control+."}}, ":b: \"Shift+Control+.\" is not a key the game knows"},
      {{{":b", "Control+Control+."}}, ":b: \"Control+Control+.\" is not a key the game knows"},
      {{{":b", "Control+.+."}}, ":b: \"Control+.+.\" is not a key the game knows"},
      {{{":b", "Ctrl+."}}, ":b: \"Ctrl+.\" is not a key the game knows"},
      // f is unbound in the defaults: the empty text is no key to put after a modifier.
      {{{":b", "Control+"}}, ":b: \"Control+\" is not a key the game knows"},
      {{{":b", ","}}, ":b: \",\" is not a key the game knows"},
      {{{":b", "Alt+,"}}, ":b: \"Alt+,\" is not a key the game knows"},
      // The defaults' own text, but a backslash means something else in a Lua string.
      {{{":b", "\\\\"}}, ":b: \"\\\\\" is not a key the game knows"},
      {{{":b", "Alt+\\\\"}}, ":b: \"Alt+\\\\\" is not a key the game knows"},
      // The defaults' own text, but no key of the table: braces are judged by the table.
      {{{":b", "{"}}, ":b: \"{\" is not a key the game knows"},
      {{{":b", "Shift+{"}}, ":b: \"Shift+{\" is not a key the game knows"},
      {{{":b", "}"}}, ":b: \"}\" is not a key the game knows"},
  };
  for (const auto& row : rows) {
    const auto written = write(row.bindings);
    // An expected empty text means the write must succeed; the row's first value labels a failure.
    EXPECT_EQ(written ? "" : written.error(), row.error) << row.bindings.begin()->second;
  }
  // Row two's keys, with every other line copied from the defaults.
  EXPECT_EQ(keydefaults(),
            "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
            "Edit them there:\n-- the launcher rebuilds this file after game patches.\n"
            "a = \".\"\nb = \"Control+.\"\nc = \"Shift+`\"\nd = \"\\\\\"\n"
            "e = \"Control+Shift+Alt+.\"\nf = \"\"\ng = \"{\"\n\n");
}

// An editor's byte-order mark: the game's mark stays at the start of the file written, and in
// the player's file it hides no binding.
TEST_F(Writer, ByteOrderMarkStaysFirstAndHidesNoLine) {
  const std::string marked = hotkeys_fixture("keydefaults_bom.lua");
  // The fixture must start with the UTF-8 byte-order mark, or the test shows nothing.
  ASSERT_TRUE(marked.starts_with("\xEF\xBB\xBF"));
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf);
    // This round's line end, used to build the expected text.
    const std::string e = crlf ? "\r\n" : "\n";
    write_file(folder / "_keydefaults.lua", crlf ? with_crlf(marked) : marked);
    ASSERT_TRUE(write({{":attack", "Control+B"}}));
    // The mark stays before the header, not between the header and the bindings, and the line ends
    // follow the defaults.
    EXPECT_EQ(keydefaults(),
              "\xEF\xBB\xBF-- Written by Obryn Launcher from _keydefaults.lua + your changes in the "
              "launcher. Edit them there:" + e + "-- the launcher rebuilds this file after game patches." +
                  e + "attack = \"Control+B\"," + e + "move = \"M\"," + e + e);
    // The player's own file with the mark, its first line a binding.
    write_file(folder / "_keydefaults.lua", "attack = \"A\",\nmove = \"M\",\n");
    write_file(folder / "keydefaults.lua", crlf ? with_crlf(marked) : marked);
    // The mark does not stick to the first line's name, so attack is still found.
    EXPECT_EQ(read_user_bindings(home.env()), (Bindings{{":attack", "B"}}));
  }
}

TEST_F(Writer, FirstBadBindingNamesItsWholeKeyText) {
  write_file(folder / "_keydefaults.lua", "a = \"A\"\n");
  write_file(folder / "configuration.lua", "Settings = { setting = \"gridkeys\", value = 0, }");
  // std::map orders the bindings :a, :b, :c, and the error names :a with its whole text, Shift++A.
  auto result = write({{":b", "Control+F13"}, {":a", "Shift++A"}, {":c", "Q"}});
  EXPECT_EQ(result.error(), ":a: \"Shift++A\" is not a key the game knows");
  // A refused save touches neither configuration.lua nor the folder: no keydefaults.lua or
  // temporary file appears.
  EXPECT_EQ(configuration(), "Settings = { setting = \"gridkeys\", value = 0, }");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"_keydefaults.lua", "configuration.lua"}));
}

TEST_F(Writer, MalformedFilesFailBeforeAnythingIsWritten) {
  struct Row {
    const char* name;
    std::optional<std::string> defaults;       // _keydefaults.lua, none: missing
    std::optional<std::string> configuration;  // configuration.lua, none: missing
    const char* error;
    bool grid = false;  // the grid switch turned on, else a key saved
  };
  const std::string good_defaults = "a = \"A\"\n";
  const std::string good_configuration = "Settings = { setting = \"gridkeys\", value = 0, }";
  // Rows with grid set call switch_grid and reach configuration.lua; the others save one binding
  // and reach _keydefaults.lua.
  const Row rows[] = {
      {"no defaults", std::nullopt, good_configuration, kNotWrittenYet},
      {"defaults not UTF-8", "a = \"\xc3\"\n", good_configuration, kNotWrittenYet},
      {"no configuration", good_defaults, std::nullopt,
       "configuration.lua: No such file or directory", true},
      {"gridkeys without value", good_defaults, "Settings = { { setting = \"gridkeys\" }, { value = 1 } }",
       "configuration.lua: gridkeys has no value", true},
      {"configuration without braces", good_defaults, "gridkeys = 1",
       "configuration.lua is not what we expect", true},
      {"gridkeys with two values", good_defaults,
       "Settings = { setting = \"gridkeys\", value = 1, value = 0, }",
       "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
       "gridkeys setting for certain and leaves it alone",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty folder holding only its own files and an "old"
    // keydefaults.lua.
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (row.defaults) write_file(folder / "_keydefaults.lua", *row.defaults);
    if (row.configuration) write_file(folder / "configuration.lua", *row.configuration);
    write_file(folder / "keydefaults.lua", "old");
    EXPECT_EQ((row.grid ? switch_grid(true) : write({{":a", "B"}})).error(), row.error);
    EXPECT_EQ(keydefaults(), "old");
    if (row.configuration) EXPECT_EQ(configuration(), *row.configuration);
    // keydefaults.lua plus whichever of the two inputs the row wrote: no temporary or new file is
    // left behind.
    EXPECT_EQ(names_in(folder).size(), 1u + (row.defaults ? 1 : 0) + (row.configuration ? 1 : 0));
  }
}

// Beside a _keydefaults.lua larger than any key file, no call writes or removes anything:
// a save's, a reset's, and the rebuild before a game start.
TEST_F(Writer, DefaultsLargerThanAKeyFileLeaveTheFolderAlone) {
  write_file(folder / "_keydefaults.lua", std::string(kKeyFileMaxBytes + 1, '\n'));
  write_file(folder / "configuration.lua", "Settings = { setting = \"gridkeys\", value = 0, }");
  write_file(folder / "keydefaults.lua", "old");
  // Both a save with a change and a reset with none are refused.
  for (const Bindings& bindings : {Bindings{{":a", "B"}}, Bindings{}}) {
    EXPECT_EQ(write(bindings).error(), kDefaultsTooLarge);
    EXPECT_EQ(keydefaults(), "old");
    EXPECT_EQ(configuration(), "Settings = { setting = \"gridkeys\", value = 0, }");
    // The three files written above and nothing more.
    EXPECT_EQ(names_in(folder).size(), 3u);
  }
}

TEST_F(Writer, NoDocumentsFolder) {
  test::FakeHome bare;
  // A home with no key settings folder; the error names the Documents folder.
  EXPECT_EQ(write_keydefaults(bare.env(), {}).error(), "Documents folder not found");
}

TEST_F(Writer, ReadOnlyFolderLeavesBothFiles) {
  write_file(folder / "_keydefaults.lua", "a = \"A\"\n");
  write_file(folder / "configuration.lua", "Settings = { setting = \"gridkeys\", value = 0, }");
  write_file(folder / "keydefaults.lua", "old");
  // make_read_only takes away write access to the folder, so no file in it can be created, renamed
  // or removed.
  test::make_read_only(folder, home.base());
  auto said = [](const std::expected<void, std::string>& result) {
    return result ? std::string("written") : result.error();
  };
  // Each call runs in in_unprivileged_child and returns "written" or its error text.
  const std::string grid = test::in_unprivileged_child([&] { return said(switch_grid(true)); });
  const std::string bindings = test::in_unprivileged_child([&] { return said(write({{":a", "B"}})); });
  const std::string reset = test::in_unprivileged_child([&] { return said(write({})); });
  // Write access comes back before the checks below.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(grid, "configuration.lua: Permission denied");
  EXPECT_EQ(bindings, "keydefaults.lua: Permission denied");
  // A reset fails too, since removing a file needs write access to its folder.
  EXPECT_EQ(reset, "keydefaults.lua: Permission denied");
  EXPECT_EQ(configuration(), "Settings = { setting = \"gridkeys\", value = 0, }");
  EXPECT_EQ(keydefaults(), "old");
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"_keydefaults.lua", "configuration.lua", "keydefaults.lua"}));
}

// The bindings and the grid switch are two files: a refusal about one leaves the other free.
TEST_F(Writer, EachFileChangesOnItsOwn) {
  write_file(folder / "_keydefaults.lua", "a = \"A\"\n");
  write_file(folder / "keydefaults.lua" / "blocker", "x");  // a folder that rename cannot replace
  write_file(folder / "configuration.lua", "Settings = { setting = \"gridkeys\", value = 0, }");
  // The save fails on keydefaults.lua, and the grid switch after it still succeeds.
  EXPECT_TRUE(write({{":a", "B"}}).error().starts_with("keydefaults.lua: "));
  ASSERT_TRUE(switch_grid(true));
  EXPECT_EQ(configuration(), "Settings = { setting = \"gridkeys\", value = 1, }");

  fs::remove_all(folder / "keydefaults.lua");
  // gridkeys is set in two tables: switch_grid refuses, and the save after it still writes.
  const std::string twice = "S = { { setting = \"gridkeys\", value = 1 }, { setting = \"gridkeys\", value = 0 } }";
  write_file(folder / "configuration.lua", twice);
  EXPECT_EQ(switch_grid(true).error(),
            "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone");
  ASSERT_TRUE(write({{":a", "B"}}));
  EXPECT_NE(keydefaults().find("a = \"B\""), std::string::npos);
  EXPECT_EQ(configuration(), twice);
}

TEST_F(Writer, LinksAreReplacedAndModesKept) {
  test::TempDir elsewhere;
  write_file(elsewhere / "target.lua", "not yours");
  write_file(folder / "_keydefaults.lua", "a = \"A\"\n");
  // The table has no gridkeys entry, so the switch adds one.
  write_file(folder / "configuration.lua", "Settings = { }");
  fs::permissions(folder / "configuration.lua", fs::perms(0640));
  // keydefaults.lua starts as a link to a file outside the folder.
  fs::create_symlink(elsewhere / "target.lua", folder / "keydefaults.lua");
  ASSERT_TRUE(write({{":a", "B"}}));
  ASSERT_TRUE(switch_grid(true));
  // The link's target keeps its bytes: the link itself is replaced by a new file.
  EXPECT_EQ(read_file(elsewhere / "target.lua"), "not yours");
  EXPECT_FALSE(fs::is_symlink(folder / "keydefaults.lua"));
  EXPECT_NE(keydefaults().find("a = \"B\""), std::string::npos);
  // configuration.lua keeps its 0640 through the switch; the new keydefaults.lua gets 0644.
  EXPECT_EQ(fs::status(folder / "configuration.lua").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(folder / "keydefaults.lua").permissions(), fs::perms(0644));
}

}  // namespace
}  // namespace obryn
