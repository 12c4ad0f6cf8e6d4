/*
 * Checks how parse_keydefaults turns the text of a key defaults file into KeyEntry values, and how
 * the key settings folder is found and read. Each parse test passes its text through summary,
 * which flattens every entry into one string of binding key, value, section, group and zero-based
 * line, so a whole parse compares as one list. binding_map keeps one value per binding key. The
 * KeyFolder fixture gives the file tests a fake home with the key settings folder made, where
 * read_default_bindings and read_user_bindings read _keydefaults.lua and keydefaults.lua.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/hotkeys/key_files.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// The one error text read_default_bindings gives when _keydefaults.lua is missing, is not UTF-8,
// or is a folder.
constexpr const char* kNotYet =
    "the game has not written its key settings yet: start the game once, then come back";

// scope:name=value|section|group@line, one text per entry, to compare whole parses at a glance.
std::vector<std::string> summary(std::string_view text) {
  std::vector<std::string> out;
  for (const KeyEntry& e : parse_keydefaults(text)) {
    // An entry parsed from a defaults text carries its value as its default too, so every parse
    // test checks this on each entry.
    EXPECT_EQ(e.value, e.default_);
    // binding_key gives ":attack" outside a grid block and "grid:AB_key_1" inside one; the section
    // is a pointer that is dereferenced here, so each entry has one, empty before any header.
    out.push_back(binding_key(e) + "=" + e.value + "|" + *e.section + "|" + e.group + "@" +
                  std::to_string(e.line));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ParseKeydefaults, SectionsPickTheGroups) {
  const char* text =
      "-- System Commands --\n"
      "a = \"A\"\n"
      "-- Space Marine Commands\n"
      "b = \"B\"\n"
      "-- IG Commands\n"
      "c = \"C\"\n"
      "-- Igniters\n"
      "d = \"D\"\n"
      "-- Grey Knights\n"
      "e = \"E\"\n"
      "--- TAU stuff ---\n"
      "f = \"F\"\n"
      "-- Playback controls\n"
      "g = \"G\"\n"
      "-- Ükrainian\n"
      "h = \"H\"\n";
  EXPECT_EQ(summary(text),
            (Lines{":a=A|System Commands|system@1", ":b=B|Space Marine Commands|space_marines@3",
                   ":c=C|IG Commands|imperial_guard@5", ":d=D|Igniters|common@7",
                   ":e=E|Grey Knights|ordo_malleus@9", ":f=F|TAU stuff|t_tau@11",
                   ":g=G|Playback controls|observer@13", ":h=H|Ükrainian|common@15"}));
}

TEST(ParseKeydefaults, CommentsThatAreNoHeadersKeepTheSection) {
  const char* text =
      "-- Orks\n"
      "-- (see manual)\n"
      "-- a = b\n"
      "-- 2010\n"
      "-- ab\n"
      "-- ---\n"
      "-- 12€\n"
      "x = \"X\"\n";
  EXPECT_EQ(summary(text), (Lines{":x=X|Orks|orks@7"}));
}

TEST(ParseKeydefaults, CampaignSectionsLastUntilBuildings) {
  const char* text =
      "-- SP specific abilities\n"
      "a = \"A\"\n"
      "-- Heroes\n"
      "b = \"B\"\n"
      "-- Buildings\n"
      "c = \"C\"\n"
      "-- Eldar\n"
      "d = \"D\"\n"
      "-- sp SPECIFIC\n"
      "-- Unit creation\n"
      "e = \"E\"\n";
  // The campaign group runs from "SP specific abilities" through Heroes until the Buildings header
  // gives common again; Unit creation after the lower-case "sp SPECIFIC" is common.
  EXPECT_EQ(summary(text), (Lines{":a=A|SP specific abilities|campaign@1", ":b=B|Heroes|campaign@3",
                                  ":c=C|Buildings|common@5", ":d=D|Eldar|eldar@7",
                                  ":e=E|Unit creation|common@10"}));
}

TEST(ParseKeydefaults, BindingLinesAndTheLinesSkipped) {
  const char* text =
      "attack = \"A\",\n"
      "  combo=\"Control+A\"  -- trailing\n"
      "empty = \"\",\n"
      "slash = \"a\\\",\n"
      "1st = \"B\",\n"
      "bad-name = \"C\",\n"
      "unquoted = D,\n"
      "unclosed = \"E,\n"
      " = \"F\",\n"
      "no equals \"G\"\n"
      "_x9 = \"H\" \"I\"\n";
  // Kept: a trailing comma or comment, leading blanks, no blanks around "=", an empty key, and a
  // backslash before the closing quote, which stays in the value. Skipped: a name starting with a
  // digit or holding a dash, an unquoted or unclosed value, no name, no equals sign. Of two quoted
  // texts only the first counts.
  EXPECT_EQ(summary(text),
            (Lines{":attack=A||common@0", ":combo=Control+A||common@1", ":empty=||common@2",
                   ":slash=a\\||common@3", ":_x9=H||common@10"}));
}

TEST(ParseKeydefaults, GridBlockEndsAtItsClosingBrace) {
  const char* text =
      "-- Common\n"
      "grid_keys = {\n"
      "  AB_key_1 = \"Q\",\n"
      "  -- Some header\n"
      "  AB_key_2 = \"W\",\n"
      "},\n"
      "after = \"Z\",\n"
      "-- Orks\n"
      "ork = \"O\",\n";
  // A header inside the block changes only the section text. After "}," the scope and group go
  // back to plain and common, but the section stays "Some header" until the next header.
  EXPECT_EQ(summary(text),
            (Lines{"grid:AB_key_1=Q|Grid keys|grid@2", "grid:AB_key_2=W|Some header|grid@4",
                   ":after=Z|Some header|common@6", ":ork=O|Orks|orks@8"}));
}

TEST(ParseKeydefaults, GridBlockOnItsOwnBraceLine) {
  const char* text =
      "grid_keys =\n"
      "{\n"
      "  AB_key_1 = \"Q\",\n"
      "}\n"
      "after = \"Z\",\n";
  // The "{" line brings the depth to 1, so the block lasts until the matching "}".
  EXPECT_EQ(summary(text),
            (Lines{"grid:AB_key_1=Q|Grid keys|grid@2", ":after=Z|Grid keys|common@4"}));
}

// The grid block ends at the brace that closes its own table, not at one of a table inside it.
TEST(ParseKeydefaults, NestedTableKeepsTheGridBlockOpen) {
  const char* text =
      "grid_keys = {\n"
      "  inner = {\n"
      "    a = \"A\",\n"
      "  },\n"
      "  b = \"B\",\n"
      "},\n";
  EXPECT_EQ(summary(text), (Lines{"grid:a=A|Grid keys|grid@2", "grid:b=B|Grid keys|grid@4"}));
}

// A brace between quotes is a key's text: it neither opens nor closes a table. Counted, the
// "{" key kept the block open past its closing brace, and the binding after that was read as
// a grid key in the defaults but not in keydefaults.lua, where the player's key replaced it.
TEST(ParseKeydefaults, BracesInQuotedKeysAreText) {
  const char* text =
      "after = \"E\",\n"
      "grid_keys = {\n"
      "  AB_key_1 = \"{\",\n"
      "  sub = {\n"
      "  },\n"
      "  after = \"W\",\n"
      "}\n"
      "-- a comment\n"
      "grid_keys = {\n"
      "  AB_key_2 = \"}\", x = \"{{\",\n"
      "  AB_key_3 = \"Q\", -- \"}\"\n"
      "},\n"
      "last = \"L\",\n";
  EXPECT_EQ(summary(text),
            (Lines{":after=E||common@0", "grid:AB_key_1={|Grid keys|grid@2",
                   "grid:after=W|Grid keys|grid@5", "grid:AB_key_2=}|Grid keys|grid@9",
                   "grid:x={{|Grid keys|grid@9", "grid:AB_key_3=Q|Grid keys|grid@10",
                   ":last=L|Grid keys|common@12"}));
}

TEST(ParseKeydefaults, GridKeysPrefixStartsABlock) {
  // A name that begins with grid_keys starts the block with no brace and gives no entry itself.
  EXPECT_EQ(summary("grid_keys_x = \"X\"\na = \"A\"\n"), (Lines{"grid:a=A|Grid keys|grid@1"}));
}

TEST(ParseKeydefaults, CarriageReturnsChangeNothing) {
  const std::string lf = test::hotkeys_fixture("_keydefaults.lua");
  // with_crlf turns the fixture's line ends into CR LF; entries, values and line numbers must not
  // change.
  EXPECT_EQ(summary(test::with_crlf(lf)), summary(lf));
  EXPECT_EQ(summary(lf).size(), 13u);
}

// A header as long as a whole key file, then many bindings: each binding holds the header's
// one text, not a copy of its own.
TEST(ParseKeydefaults, ALongHeaderIsKeptOnceForAllItsBindings) {
  // The header starts with the word "Ork", which picks the orks group checked below.
  const std::string header = "Ork " + std::string(200000, 'w');
  std::string text = "-- " + header + "\n";
  for (int i = 0; i < 20000; ++i) text.append("k").append(std::to_string(i)).append("=\"A\"\n");
  const auto entries = parse_keydefaults(text);
  ASSERT_EQ(entries.size(), 20000u);
  std::set<const std::string*> texts;
  // One distinct section address among all entries shows they share a single string.
  for (const KeyEntry& e : entries) texts.insert(e.section.get());
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_EQ(*entries.back().section, header);
  EXPECT_EQ(entries.back().group, "orks");
}

TEST(BindingMap, LaterLineOfAKeyWins) {
  // A later line of the same name replaces the value; inside the unclosed grid_keys block a is a
  // separate grid key.
  auto map =
      binding_map(parse_keydefaults("a = \"1\"\nb = \"2\"\na = \"3\"\ngrid_keys = {\na = \"4\"\n"));
  EXPECT_EQ(map, (BindingMap{{":a", "3"}, {":b", "2"}, {"grid:a", "4"}}));
}

struct KeyFolder : ::testing::Test {
  test::FakeHome home;
  fs::path folder = test::make_key_settings(home);
};

TEST_F(KeyFolder, SettingsFolderIsUnderDocuments) {
  EXPECT_EQ(key_settings_dir(home.env()), folder);
  // A home where the folder was never made gives no folder at all.
  EXPECT_EQ(key_settings_dir(test::FakeHome().env()), std::nullopt);
}

TEST_F(KeyFolder, DefaultsThatCannotBeReadGiveOneText) {
  EXPECT_EQ(read_default_bindings(folder).error(), kNotYet);
  // A file that is not valid UTF-8 gives the same text as a missing one.
  test::write_file(folder / "_keydefaults.lua", "a = \"\xff\"\n");
  EXPECT_EQ(read_default_bindings(folder).error(), kNotYet);
  fs::remove(folder / "_keydefaults.lua");
  fs::create_directory(folder / "_keydefaults.lua");
  EXPECT_EQ(read_default_bindings(folder).error(), kNotYet);
}

TEST_F(KeyFolder, DefaultsLargerThanAKeyFileSaySo) {
  fs::path file = folder / "_keydefaults.lua";
  test::write_file(file, std::string(kKeyFileMaxBytes, '\n'));
  // A file of exactly kKeyFileMaxBytes is read whole.
  EXPECT_EQ(read_default_bindings(folder).value().size(), kKeyFileMaxBytes);
  // One byte more and the read is refused with kDefaultsTooLarge.
  fs::resize_file(file, kKeyFileMaxBytes + 1);
  EXPECT_EQ(read_default_bindings(folder).error(), kDefaultsTooLarge);
}

TEST_F(KeyFolder, UserBindingsAreThoseThatDifferFromTheDefaults) {
  test::write_file(folder / "_keydefaults.lua",
                   "attack = \"A\"\nmove = \"M\"\ngrid_keys = {\nAB = \"Q\"\n}\n");
  EXPECT_TRUE(read_user_bindings(home.env()).empty());
  test::write_file(folder / "keydefaults.lua",
                   "-- Written by hand\nattack = \"B\"\nmove = \"M\"\nnew_one = \"N\"\n"
                   "grid_keys = {\nAB = \"W\"\n}\n");
  // Only bindings found in both files with a different value come back: move keeps its default,
  // and new_one has no line in the defaults.
  EXPECT_EQ(read_user_bindings(home.env()), (BindingMap{{":attack", "B"}, {"grid:AB", "W"}}));
  fs::remove(folder / "_keydefaults.lua");
  // With no defaults to compare against, the result is empty even though keydefaults.lua is still
  // there.
  EXPECT_TRUE(read_user_bindings(home.env()).empty());
}

}  // namespace
}  // namespace obryn
