// Key files and configuration.lua in the shapes Lua allows: what is read from each and the exact
// bytes written back. A binding, a table's brace or a setting counts only where Lua reads code;
// comments, quoted texts in either quote and long brackets are text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "tests/support/key_settings.hpp"

namespace obryn {
namespace {

using test::with_crlf;
using Lines = std::vector<std::string>;
using Bindings = std::map<std::string, std::string>;

constexpr std::string_view kWrittenHeader =
    "-- Written by Obryn Launcher from _keydefaults.lua + your changes in the launcher. "
    "Edit them there:\n-- the launcher rebuilds this file after game patches.\n";

// scope:name=value|section|group@line, one text per entry.
Lines entries_read(std::string_view text) {
  Lines out;
  for (const KeyEntry& e : parse_keydefaults(text)) {
    out.push_back(binding_key(e) + "=" + e.value + "|" + *e.section + "|" + e.group + "@" +
                  std::to_string(e.line));
  }
  return out;
}

struct KeyFileRow {
  const char* what;
  std::string defaults;  // _keydefaults.lua
  Lines entries;         // what it reads as
  Bindings changes;      // the player's bindings
  std::string written;   // keydefaults.lua after the two header lines
};

TEST(LuaShapes, KeyFilesReadAndWriteOnlyTheirCode) {
  const std::vector<KeyFileRow> rows = {
      {"the game's layout",
       "-- Common Commands\nbindings =\n{\n\tattack = \"A\",\n\tgrid_keys =\n\t{\n"
       "\t\tAB_key_1 = \"Q\",\n\t},\n\tafter = \"G\",\n}\n",
       {":attack=A|Common Commands|common@3", "grid:AB_key_1=Q|Grid keys|grid@6",
        ":after=G|Grid keys|common@8"},
       {{":attack", "B"}, {"grid:AB_key_1", "W"}},
       "-- Common Commands\nbindings =\n{\n\tattack = \"B\",\n\tgrid_keys =\n\t{\n"
       "\t\tAB_key_1 = \"W\",\n\t},\n\tafter = \"G\",\n}\n\n"},
      {"the grid block opened on its own line",
       "grid_keys = {\n\tAB_key_1 = \"Q\",\n},\nattack = \"A\"",
       {"grid:AB_key_1=Q|Grid keys|grid@1", ":attack=A|Grid keys|common@3"},
       {{":attack", "B"}},
       "grid_keys = {\n\tAB_key_1 = \"Q\",\n},\nattack = \"B\"\n"},
      {"a brace in a comment after a grid binding",
       "grid_keys =\n{\n\tAB_key_1 = \"Q\", -- {\n},\nattack = \"A\",\nretreat = \"R\",\n",
       {"grid:AB_key_1=Q|Grid keys|grid@2", ":attack=A|Grid keys|common@4",
        ":retreat=R|Grid keys|common@5"},
       {{":attack", "B"}},
       "grid_keys =\n{\n\tAB_key_1 = \"Q\", -- {\n},\nattack = \"B\",\nretreat = \"R\",\n\n"},
      {"a binding in a block comment",
       "attack = \"A\",\n--[[\nattack = \"B\",\n]]\n",
       {":attack=A||common@0"},
       {{":attack", "C"}},
       "attack = \"C\",\n--[[\nattack = \"B\",\n]]\n\n"},
      {"a binding in a long string",
       "attack = \"A\",\nnote = [[\nattack = \"B\",\n]],\n",
       {":attack=A||common@0"},
       {{":attack", "C"}},
       "attack = \"C\",\nnote = [[\nattack = \"B\",\n]],\n\n"},
      {"two bindings on one line",
       "attack = \"A\", halt = \"H\",\n",
       {":attack=A||common@0", ":halt=H||common@0"},
       {{":halt", "J"}},
       "attack = \"A\", halt = \"J\",\n\n"},
      {"a closing brace in a block comment inside the grid block",
       "grid_keys = {\n\t--[[\n\t}\n\t]]\n\tAB_key_1 = \"Q\",\n},\nafter = \"Z\",\n",
       {"grid:AB_key_1=Q|Grid keys|grid@4", ":after=Z|Grid keys|common@6"},
       {{"grid:AB_key_1", "W"}},
       "grid_keys = {\n\t--[[\n\t}\n\t]]\n\tAB_key_1 = \"W\",\n},\nafter = \"Z\",\n\n"},
      {"a nested table inside the grid block",
       "grid_keys = {\n\tinner = {\n\t\ta = \"A\",\n\t},\n\tAB_key_1 = \"Q\",\n},\nafter = \"Z\",\n",
       {"grid:a=A|Grid keys|grid@2", "grid:AB_key_1=Q|Grid keys|grid@4",
        ":after=Z|Grid keys|common@6"},
       {{"grid:AB_key_1", "W"}, {":after", "Y"}},
       "grid_keys = {\n\tinner = {\n\t\ta = \"A\",\n\t},\n\tAB_key_1 = \"W\",\n},\n"
       "after = \"Y\",\n\n"},
      {"a brace in single quotes inside the grid block",
       "grid_keys =\n{\n\tlabel = '{',\n\tAB_key_1 = \"Q\",\n}\nattack = \"A\",\n",
       {"grid:AB_key_1=Q|Grid keys|grid@3", ":attack=A|Grid keys|common@5"},
       {{":attack", "B"}},
       "grid_keys =\n{\n\tlabel = '{',\n\tAB_key_1 = \"Q\",\n}\nattack = \"B\",\n\n"},
  };
  for (const KeyFileRow& row : rows) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (crlf ? " (CRLF)" : ""));
      const std::string defaults = crlf ? with_crlf(row.defaults) : row.defaults;
      EXPECT_EQ(entries_read(defaults), row.entries);
      const std::string written = build_keydefaults(defaults, row.changes);
      const std::string expected = std::string(kWrittenHeader) + row.written;
      EXPECT_EQ(written, crlf ? with_crlf(expected) : expected);
      // The player's file reads back as saved.
      const BindingMap read_back = binding_map(parse_keydefaults(written));
      for (const auto& [key, text] : row.changes) {
        auto it = read_back.find(key);
        EXPECT_TRUE(it != read_back.end() && it->second == text) << key;
      }
    }
  }
}

// configuration.lua as the game writes it, with `inside` the lines of the gridkeys table.
std::string settings(std::string_view inside) {
  return "Settings =\n{\n\t{\n\t\tsetting = \"fullscreen\",\n\t\tvalue = 1,\n\t},\n\t{\n" +
         std::string(inside) + "\t},\n}\n";
}

struct ConfigurationRow {
  const char* what;
  std::string text;
  bool grid;
  std::string expected;  // the text written, or the refusal's text
  bool refused = false;
};

TEST(LuaShapes, GridkeysIsTheValueOfItsOwnTable) {
  const std::string setting = "\t\tsetting = \"gridkeys\",\n";
  const std::vector<ConfigurationRow> rows = {
      {"the game's layout",
       settings("\t\tsetting = \"gridkeys\", -- chosen in game\n\t\tvalue    =   0 ,\n"), true,
       settings("\t\tsetting = \"gridkeys\", -- chosen in game\n\t\tvalue = 1,\n")},
      {"no setting yet", "Settings =\n{\n\t{\n\t\tsetting = \"volume\",\n\t\tvalue = 3,\n\t},\n}\n",
       false,
       "Settings =\n{\n\t{\n\t\tsetting = \"volume\",\n\t\tvalue = 3,\n\t},\n"
       "\t \n\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 0,\n\t},\n}\n"},
      {"a value with no comma after it", "{ setting = \"gridkeys\", value = 0 }, x = 5", true,
       "{ setting = \"gridkeys\", value = 1 }, x = 5"},
      {"a comment naming the value after the setting",
       settings("\t\tsetting = \"gridkeys\", -- value = 1 means on\n\t\tvalue = 0,\n"), true,
       settings("\t\tsetting = \"gridkeys\", -- value = 1 means on\n\t\tvalue = 1,\n")},
      {"the word value in single quotes",
       settings(setting + "\t\tnote = 'the value here',\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tnote = 'the value here',\n\t\tvalue = 1,\n")},
      {"the word value in a long string",
       settings(setting + "\t\tnote = [[the value here]],\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tnote = [[the value here]],\n\t\tvalue = 1,\n")},
      {"an escaped quote before the word value",
       settings(setting + "\t\tnote = \"say \\\" value = 1 \\\"\",\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tnote = \"say \\\" value = 1 \\\"\",\n\t\tvalue = 1,\n")},
      {"a longer name ending in value",
       settings(setting + "\t\tmax_value = 2,\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tmax_value = 2,\n\t\tvalue = 1,\n")},
      {"a long string of level two",
       settings(setting + "\t\tnote = [==[ value = 1 ]] ]==],\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tnote = [==[ value = 1 ]] ]==],\n\t\tvalue = 1,\n")},
      {"a block comment naming the value",
       settings(setting + "\t\t--[[ value = 0\n\t\t]]\n\t\tvalue = 1,\n"), false,
       settings(setting + "\t\t--[[ value = 0\n\t\t]]\n\t\tvalue = 0,\n")},
      {"the setting in single quotes", settings("\t\tsetting = 'gridkeys',\n\t\tvalue = 0,\n"),
       true, settings("\t\tsetting = 'gridkeys',\n\t\tvalue = 1,\n")},
      {"the value before the setting", settings("\t\tvalue = 0,\n" + setting), true,
       settings("\t\tvalue = 1,\n" + setting)},
      {"an escaped quote before a brace",
       settings(setting + "\t\tnote = \"a \\\" } \\\"\",\n\t\tvalue = 0,\n"), true,
       settings(setting + "\t\tnote = \"a \\\" } \\\"\",\n\t\tvalue = 1,\n")},
      {"a comment inside the value's field",
       settings(setting + "\t\tvalue --[[ was 1 ]] = 0,\n"), true,
       settings(setting + "\t\tvalue --[[ was 1 ]] = 1,\n")},
      {"assignments outside any table", "setting = \"gridkeys\"\nvalue = 1\nvolume = 3\n", false,
       "setting = \"gridkeys\"\nvalue = 0\nvolume = 3\n"},
      {"the value only in a comment", settings("\t\tsetting = \"gridkeys\", --[[ value = 0 ]]\n"),
       true, "configuration.lua: gridkeys has no value", true},
      {"the value of the next table",
       "{ { setting = \"gridkeys\" }, { setting = \"volume\", value = 1, } }", true,
       "configuration.lua: gridkeys has no value", true},
      {"two values", settings(setting + "\t\tvalue = 0,\n\t\tvalue = 1,\n"), true,
       "configuration.lua: gridkeys has more than one value, so the launcher leaves it alone",
       true},
      {"a value that is more than one word", settings(setting + "\t\tvalue = 0 + 1,\n"), true,
       "configuration.lua: the gridkeys value is not a plain value, so the launcher leaves it "
       "alone",
       true},
      {"no comma after the last table",
       "Settings =\n{\n\t{ setting = \"fullscreen\", value = 1 }\n}\n", false,
       "configuration.lua: its last table has no comma after its last entry, so the launcher "
       "cannot add the gridkeys setting",
       true},
  };
  for (const ConfigurationRow& row : rows) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (crlf ? " (CRLF)" : ""));
      const std::string text = crlf ? with_crlf(row.text) : row.text;
      const auto edited = set_gridkeys(text, row.grid);
      // A refusal's text is the same whatever the line ends.
      const std::string expected = row.refused || !crlf ? row.expected : with_crlf(row.expected);
      EXPECT_EQ(edited ? *edited : edited.error(), expected);
      if (!edited || row.refused) continue;
      EXPECT_EQ(gridkeys_enabled(*edited), row.grid);
    }
  }
}

}  // namespace
}  // namespace obryn
