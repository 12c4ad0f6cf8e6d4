// Key files and configuration.lua in the shapes Lua allows: what is read from each and the exact
// bytes written back. A binding, a table's brace or a setting counts only where Lua reads code;
// comments, quoted texts in either quote and long brackets are text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/hotkeys/gridkeys_setting.hpp"
#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "core/hotkeys/lua_lexer.hpp"
#include "core/hotkeys/lua_syntax.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/lua_oracle.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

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
       settings("\t\tsetting = \"gridkeys\", -- chosen in game\n\t\tvalue    =   1 ,\n")},
      {"no setting yet", "Settings =\n{\n\t{\n\t\tsetting = \"volume\",\n\t\tvalue = 3,\n\t},\n}\n",
       false,
       "Settings =\n{\n\t{\n\t\tsetting = \"volume\",\n\t\tvalue = 3,\n\t},\n"
       "\t \n\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 0,\n\t},\n}\n"},
      {"a value with no comma after it", "S = { setting = \"gridkeys\", value = 0 } x = 5", true,
       "S = { setting = \"gridkeys\", value = 1 } x = 5"},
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
       "S = { { setting = \"gridkeys\" }, { setting = \"volume\", value = 1, } }", true,
       "configuration.lua: gridkeys has no value", true},
      {"two values", settings(setting + "\t\tvalue = 0,\n\t\tvalue = 1,\n"), true,
       "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
       "gridkeys setting for certain and leaves it alone",
       true},
      {"a value that is more than one token", settings(setting + "\t\tvalue = -1,\n"), true,
       "configuration.lua: the gridkeys value is not a plain value, so the launcher leaves it "
       "alone",
       true},
      {"no comma after the last table",
       "Settings =\n{\n\t{ setting = \"fullscreen\", value = 1 }\n}\n", false,
       "Settings =\n{\n\t{ setting = \"fullscreen\", value = 1 },\n\t \n\t{\n"
       "\t\tsetting = \"gridkeys\",\n\t\tvalue = 0,\n\t},\n}\n"},
      {"a last entry left unfinished", "Settings = { a = }", false,
       "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone",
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

// Lua itself is the judge below: the launcher's reading held against the interpreter's, and
// every file the launcher writes loaded by it again, which must read exactly the new values
// while every other byte stays. Hand-written shapes first, then seeded generated files.
namespace oracle {

using test::hex_bytes;
using test::lua_reads;
using Reading = std::vector<std::string>;
using Bindings = std::map<std::string, std::string>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// `text` (written with line feeds) with each line feed as `e`.
std::string with_line_ends(std::string_view text, std::string_view e) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out.append(e);
    } else {
      out += c;
    }
  }
  return out;
}

// A text and its variants: every line ending Lua knows, unless the text has its own.
std::vector<std::pair<std::string, std::string>> line_end_variants(const std::string& text) {
  if (text.find('\r') != std::string::npos) return {{"", text}};
  return {{"", text}, {" (CRLF)", with_line_ends(text, "\r\n")}, {" (CR)", with_line_ends(text, "\r")}};
}

// The bytes of `before` and of `after` between their common start and their common end.
std::pair<std::string_view, std::string_view> changed_bytes(std::string_view before,
                                                            std::string_view after) {
  std::size_t start = 0;
  while (start < before.size() && start < after.size() && before[start] == after[start]) ++start;
  std::size_t end = 0;
  while (end < before.size() - start && end < after.size() - start &&
         before[before.size() - 1 - end] == after[after.size() - 1 - end]) {
    ++end;
  }
  return {before.substr(start, before.size() - start - end),
          after.substr(start, after.size() - start - end)};
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Every byte of `part`, in order, is one of `whole`: bytes were only added.
bool only_added(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// ---- key files ----

struct KeyFile {
  std::string what;
  std::string text;
  Bindings change;  // the player's bindings to write
};

// Lua's "scope:name=hex" lines as a map.
std::map<std::string, std::string> lua_bindings(const Reading& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return out;
}

// A text with one kind of line end and no byte-order mark.
std::string lines_of(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

// keydefaults.lua as written, without its two header lines and with one kind of line end, and
// the defaults it came from the same way: what is left is the player's keys and nothing else.
std::string without_header(std::string_view written) {
  if (written.starts_with(kBom)) written.remove_prefix(kBom.size());
  // A first line Lua passes over stays first, before the header.
  const std::size_t header = written.starts_with('#') ? written.find('\n') + 1 : 0;
  std::string_view rest = written.substr(header);
  for (int i = 0; i < 2; ++i) rest.remove_prefix(rest.find('\n') + 1);
  std::string out = lines_of(std::string(written.substr(0, header)) + std::string(rest));
  if (!out.empty() && out.back() == '\n') out.pop_back();  // the line end closing the last line
  return out;
}

// Each key file held against Lua: a file whose bindings are in doubt is never written from; a
// file Lua loads and the launcher is certain of reads as Lua reads it, and the file written
// from it reads with exactly the new keys, every other byte as it was.
void check_key_files(const std::vector<KeyFile>& files) {
  std::vector<std::string> texts;
  std::vector<std::string> written;
  for (const KeyFile& file : files) {
    texts.push_back(file.text);
    written.push_back(build_keydefaults(file.text, file.change));
  }
  const auto read = lua_reads("keys", texts);
  const auto read_written = lua_reads("keys", written);
  if (read.size() != files.size() || read_written.size() != files.size()) return;
  test::TempDir folder;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].what + "\n" + files[i].text);
    if (const std::string_view doubt = key_file_doubt(files[i].text); !doubt.empty()) {
      test::write_file(folder / "_keydefaults.lua", files[i].text);
      test::write_file(folder / "keydefaults.lua", "old");
      const auto saved = write_keydefaults(folder.path(), read_key_defaults(folder.path()), files[i].change);
      EXPECT_EQ(saved ? std::string() : saved.error(), doubt);
      EXPECT_EQ(test::read_file(folder / "keydefaults.lua"), "old");
      continue;
    }
    // The game cannot load or run it: nothing read there is what the game reads.
    if (read[i] == Reading{"refused"} || read[i] == Reading{"fails"}) continue;
    // The listing is Lua's: every name, and every key text that holds no escape.
    const auto lua = lua_bindings(read[i]);
    const BindingMap ours = binding_map(parse_keydefaults(files[i].text));
    std::vector<std::string> lua_keys;
    std::vector<std::string> our_keys;
    for (const auto& [key, value] : lua) {
      if (!key.starts_with('#')) lua_keys.push_back(key);  // a list's text is no binding
    }
    for (const auto& [key, value] : ours) {
      our_keys.push_back(key);
      if (value.find('\\') == std::string::npos && lua.contains(key)) {
        EXPECT_EQ(hex_bytes(value), lua.at(key)) << key;
      }
    }
    EXPECT_EQ(our_keys, lua_keys);
    // Lua reads the written file with exactly the new keys.
    auto expected = lua;
    for (const auto& [key, text] : files[i].change) expected[key] = hex_bytes(text);
    EXPECT_EQ(lua_bindings(read_written[i]), expected) << written[i];
    // Every other byte stays: what changed lies inside one quoted key.
    const std::string old_lines = lines_of(files[i].text);
    const std::string new_lines = without_header(written[i]);
    const auto [before, after] = changed_bytes(old_lines, new_lines);
    // (A binding set twice is changed in both places.)
    std::size_t places = 0;
    for (const KeyEntry& e : parse_keydefaults(files[i].text)) {
      places += files[i].change.contains(binding_key(e)) ? 1 : 0;
    }
    if (places == 1) {
      EXPECT_EQ(before.find_first_of("\"\r\n"), std::string_view::npos) << before;
      EXPECT_EQ(after.find_first_of("\"\r\n"), std::string_view::npos) << after;
    }
  }
}

TEST(LuaOracle, KeyFilesReadAndWriteAsLuaReadsThem) {
  const std::vector<KeyFile> rows = {
      {"a note whose \\z runs over the line break",
       "bindings =\n{\n\tnote = \"x\\z\n\tattack = \", y = \"B\",\n}\n", {{":y", "F7"}}},
      {"a comment ended by a lone carriage return",
       "bindings =\n{\n\t-- System Commands\r\tattack = \"A\",\n\tmove = \"M\",\n}\n",
       {{":attack", "F7"}}},
      {"a file of carriage returns only",
       "-- Common Commands\rbindings =\r{\r\tattack = \"A\",\r\tgrid_keys =\r\t{\r"
       "\t\tAB_key_1 = \"Q\",\r\t},\r}\r",
       {{"grid:AB_key_1", "W"}}},
      {"line feeds each followed by a carriage return",
       "bindings = {\n\r\t-- note\n\r\tattack = \"A\",\n\r\tmove = \"M\"\n\r}\n\r",
       {{":move", "F7"}}},
      {"escapes of every kind before a binding",
       "bindings = {\n\tnote = \"\\65\\x41\\u{48}\\\"\\\\\\a\\b\\f\\n\\r\\t\\v\\'\", attack = \"A\",\n}\n",
       {{":attack", "F7"}}},
      {"a backslash before a line break",
       "bindings = {\n\tnote = \"a\\\nb = \\\"\",\n\tb = \"B\",\n}\n", {{":b", "F7"}}},
      {"long strings and block comments of level two",
       "bindings = {\n\tlist = { [==[ attack = \"Z\", ]] ]==] },\n\t--[==[\n\tattack = \"Y\",\n]]\n"
       "]==]\n\tattack = \"A\",\n}\n",
       {{":attack", "F7"}}},
      {"single quotes and semicolons",
       "bindings = { list = { 'x = \"Q\", \\'' }; attack = \"A\"; move = \"M\" }\n",
       {{":attack", "F7"}, {":move", ""}}},
      {"bindings outside any table", "attack = \"A\"\nmove = \"M\"; halt = \"H\"\n",
       {{":halt", "F7"}}},
      // Lua passes over a first line that starts with "#", up to its line feed.
      {"a first line that starts with #",
       "#!/usr/bin/env lua { attack = \"Z\"\r\nbindings = {\r\n\tattack = \"A\",\r\n}\r\n",
       {{":attack", "F7"}}},
      // Line ends of every kind where Lua reads them as part of a text: kept as they are.
      {"line breaks of every kind inside a long string",
       "bindings = {\r\n\tlist = { [[a\n\rb\r\nc\rd\ne]] },\r\n\t--[[ x\n\r ]] attack = \"A\",\r\n}\r\n",
       {{":attack", "F7"}}},
      {"line breaks of every kind in a quoted text's continuation",
       "bindings = {\r\n\tmore = \"x\\\n\ry\\\r\nz\",\r\n\tattack = \"A\",\r\n}\r\n",
       {{":attack", "F7"}}},
      // Shapes the game does not write: the reading is Lua's or in doubt, never another.
      {"two names in one assignment", "bindings = { attack = \"A\" }\na, b = \"A\", \"B\"\n",
       {{":b", "F7"}}},
      {"a key worked out", "bindings = { attack = \"A\" .. \"B\", move = \"M\" }\n",
       {{":move", "F7"}}},
      {"a binding set after the table", "bindings = { attack = \"A\" }\nbindings.attack = \"B\"\n",
       {{":attack", "F7"}}},
      {"the table returned", "return { attack = \"A\" }\n", {{":attack", "F7"}}},
      {"a key in single quotes", "bindings = { attack = 'A', move = \"M\" }\n", {{":move", "F7"}}},
      {"a key in brackets", "bindings = { [\"attack\"] = \"A\", move = \"M\" }\n",
       {{":move", "F7"}}},
      {"a key given by a name", "K = \"A\"\nbindings = { attack = K, move = \"M\" }\n",
       {{":move", "F7"}}},
      {"a binding set again as a number", "bindings = { attack = \"A\", attack = 1 }\n",
       {{":attack", "F7"}}},
      {"the table set again", "bindings = { attack = \"A\" }\nbindings = nil\n",
       {{":attack", "F7"}}},
      {"two bindings on one line with no separator", "attack = \"A\" move = \"M\"\n",
       {{":move", "F7"}}},
      {"a binding set twice", "bindings = { attack = \"A\", attack = \"B\" }\n",
       {{":attack", "F7"}}},
  };
  std::vector<KeyFile> files;
  for (const KeyFile& row : rows) {
    for (const auto& [name, text] : line_end_variants(row.text)) {
      files.push_back({row.what + name, text, row.change});
      files.push_back({row.what + name + " (byte-order mark)", std::string(kBom) + text, row.change});
    }
  }
  check_key_files(files);
}

// Which key files are in doubt: those Lua loads that hold more than the game's shapes. A file
// Lua refuses is read line by line as ever (the game cannot load it either).
TEST(LuaShapes, KeyFilesOutsideTheGamesShapesAreInDoubt) {
  using namespace key_refusal;
  const std::vector<std::pair<std::string, std::string_view>> rows = {
      {"bindings = {\n\tattack = \"A\",\n\tgrid_keys = { AB_key_1 = \"Q\" },\n}\n", ""},
      {"attack = \"A\"\nmove = \"M\"; halt = \"H\"\n", ""},
      {"bindings = { attack = \"A\", attack = \"B\", list = { 'x', 1 } }\n", ""},
      {"bindings = { attack = \"A\" }\na, b = \"A\", \"B\"\n", kKeysCode},
      {"bindings = { attack = \"A\" .. \"B\" }\n", kKeysCode},
      {"bindings = { attack = \"A\" }\nbindings.attack = \"B\"\n", kKeysCode},
      {"return { attack = \"A\" }\n", kKeysCode},
      {"bindings = { attack = 'A' }\n", kKeysNotCertain},
      {"bindings = { [\"attack\"] = \"A\" }\n", kKeysNotCertain},
      {"bindings = { attack = K }\n", kKeysValueByName},
      {"bindings = { attack = \"A\", attack = 1 }\n", kKeysNameTwice},
      {"bindings = { attack = \"A\" }\nbindings = nil\n", kKeysNameTwice},
      {"attack = \"A\" move = \"M\"\n", kKeysNotCertain},
      {"grid_keys = \"Q\"\n", kKeysNotCertain},
      // The parser knows a binding by its name outside or inside the grid block, not by its table.
      {"bindings = { attack = \"A\" }\ncampaign = { attack = \"B\" }\n", kKeysNotCertain},
      {"bindings = { attack = \"A\", grid_keys = { attack = \"Q\" } }\n", ""},
      // It keeps a key's text as written: only the game's own "\\" for the backslash key.
      {"bindings = { quick_save = \"F\\53\" }\n", kKeysNotCertain},
      {"bindings = { slash = \"\\\\\", back = \"Alt+\\\\\" }\n", ""},
      {"b = {{{{{{{{{ a = \"A\" }}}}}}}}}\n", kKeysTooDeep},
      // Lua refuses these.
      {"bindings = {\n\tstrange line\n\tattack = \"A\",\n}\n", ""},
      {"attack = \"A\",\nmove = \"M\",\n", ""},
      {"bindings = { attack = \"A\" }\n}\n", ""},
  };
  for (const auto& [text, doubt] : rows) EXPECT_EQ(key_file_doubt(text), doubt) << text;
}

// A key file in the shapes Lua allows, from `rng`: bindings among comments of every level,
// notes with escapes that hide fake bindings, long strings, both separators, a grid block,
// bindings outside the table; one line end throughout, sometimes a byte-order mark.
KeyFile generated_key_file(std::mt19937& rng, int number) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kKeys[] = {"A", "Control+B", "F5", "Numpad0", "", "Shift+Alt+X"};
  static const char* kEnds[] = {"\n", "\r\n", "\r"};
  std::string text = "-- Common Commands\nbindings =\n{\n";
  std::vector<std::string> names;
  auto sep = [&] { return pick(3) == 0 ? ";" : ","; };
  const int entries = 6 + pick(12);
  bool grid = false;
  for (int k = 0; k < entries; ++k) {
    const std::string n = std::to_string(k);
    switch (pick(8)) {
      case 0:
        text += "\t-- fake_" + n + " = \"Z\", {\n";
        break;
      case 1:
        text += "\t--[==[ fake_" + n + " = \"Z\",\n\t} ]] ]==]\n";
        break;
      case 2:
        text += "\tnote_" + n + " = \"a\\z\n\t\tfake_" + n + " = \\\", \\t\\65\\x41\\u{48}\\\\\"" + sep() + "\n";
        names.push_back(":note_" + n);
        break;
      case 3:
        text += "\tlist_" + n + " = { 'it\\'s', \"q\\\"\", [==[ fake = \"Z\" ]] ]==] }" + sep() + "\n";
        break;
      case 4:
        text += "\tnote_" + n + " = \"line\\\nfake_" + n + " = \\\"\"" + sep() + "\n";
        names.push_back(":note_" + n);
        break;
      case 5:
        if (!grid) {
          grid = true;
          text += "\tgrid_keys =\n\t{\n\t\tAB_key_" + n + " = \"Q\",\n\t\tAB_key_x" + n +
                  " = \"W\" --[[ } ]]\n\t}" + sep() + "\n";
          names.push_back("grid:AB_key_" + n);
          break;
        }
        [[fallthrough]];
      default:
        text += "\tkey_" + n + " = \"" + kKeys[pick(6)] + "\"" + sep() +
                (pick(3) == 0 ? " -- was \"A\", }" : "") + "\n";
        names.push_back(":key_" + n);
    }
  }
  // Now and then one field or statement the game does not write, some of which Lua refuses.
  static const char* kOddFields[] = {
      "\tk_odd = \"A\" .. \"B\",\n", "\tk_odd = key_x,\n",       "\tk_odd = 'A',\n",
      "\tk_odd = [[A]],\n",           "\t[\"k_odd\"] = \"A\",\n",  "\tk_odd = { end = 1 },\n",
      "\t'a' 'b',\n",                 "\tk_odd = \"A\" \"B\",\n",  "\tkey_x = 5,\n",
      "\tk_odd = \"A\", k_odd = \"B\",\n", "\tk_odd = -1, k_list = { 1, 2.5, true },\n"};
  static const char* kOddStatements[] = {
      "a_odd, b_odd = \"A\", \"B\"\n", "bindings.key_x = \"B\"\n", "return { r = \"R\" }\n",
      "x_odd = \"A\" .. \"B\"\n",      "::done::\n",                 "bindings = nil\n",
      "x_odd = \"A\" y_odd = \"B\"\n",  "x_odd = [=x\n",              "x_odd = \"A\"; y_odd = 2\n"};
  if (pick(3) == 0) {
    text += kOddFields[pick(11)];
  }
  text += "}\n";
  if (pick(3) == 0) {
    text += "top_" + std::to_string(number) + " = \"T\"\n";
    names.push_back(":top_" + std::to_string(number));
  }
  if (pick(4) == 0) text += kOddStatements[pick(9)];
  names.push_back(":key_x");
  text.insert(text.find("{\n") + 2, "\tkey_x = \"K\",\n");
  text = with_line_ends(text, kEnds[pick(3)]);
  if (pick(4) == 0) text.insert(0, kBom);
  const std::string& changed = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
  return {"generated key file " + std::to_string(number), text,
          {{changed.starts_with(":note_") ? ":key_x" : changed, "F7"}}};
}

TEST(LuaOracle, GeneratedKeyFilesReadAndWriteAsLuaReadsThem) {
  std::mt19937 rng(2026);
  std::vector<KeyFile> files;
  for (int i = 0; i < 2000; ++i) files.push_back(generated_key_file(rng, i));
  check_key_files(files);
}

// ---- configuration.lua ----

struct Configuration {
  std::string what;
  std::string text;
  std::string lua;      // what Lua reads: "on", "off", "twice" or "refused"; empty: not told
  // The doubt, which refuses either choice; for a file read for certain, the refusal of
  // switching the grid keys the other way. Empty when written (or, when `lua` is not told, not
  // told either).
  std::string refusal;
};

// How deep the brackets of Lua's code in `text` nest.
std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  LuaLexer lexer(text, lua_file_start(text), false);
  for (LuaToken t = lexer.next(); t.kind != LuaKind::End; t = lexer.next()) {
    if (t.is("{") || t.is("(") || t.is("[")) deepest = std::max(deepest, ++depth);
    if ((t.is("}") || t.is(")") || t.is("]")) && depth > 0) --depth;
  }
  return deepest;
}

bool is_edit_refusal(std::string_view why) {
  return why == key_refusal::kNoValue || why == key_refusal::kNotPlain ||
         why == key_refusal::kNoTable;
}

// Each file held against Lua. In doubt: either choice is refused with the doubt and the file
// stays byte for byte, and a file said to be one the game cannot load is one Lua refuses. Read
// for certain: the reading is Lua's; the switch as shown leaves the file alone, and the other
// way Lua reads exactly the new state with every other value as it was.
void check_configurations(const std::vector<Configuration>& files) {
  std::vector<std::string> texts;
  std::vector<std::string> written;
  std::vector<std::optional<std::string>> edits;
  for (const Configuration& file : files) {
    texts.push_back(file.text);
    auto edited = set_gridkeys(file.text, !gridkeys_enabled(file.text));
    edits.push_back(edited ? std::optional(*edited) : std::nullopt);
    written.push_back(edited ? *edited : file.text);
  }
  const auto read = lua_reads("grid", texts);
  const auto read_written = lua_reads("grid", written);
  if (read.size() != files.size() || read_written.size() != files.size()) return;
  test::TempDir folder;
  const fs::path path = folder / "configuration.lua";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Configuration& file = files[i];
    SCOPED_TRACE(file.what + "\n" + file.text);
    ASSERT_FALSE(read[i].empty());
    const std::string& lua = read[i][0];
    if (!file.lua.empty()) EXPECT_EQ(lua, file.lua);
    const ConfigurationShape shape = read_configuration_shape(file.text);
    if (!shape.doubt.empty()) {
      if (!file.lua.empty()) EXPECT_EQ(shape.doubt, file.refusal);
      // Said to be a file the game cannot load exactly when Lua cannot load it (nesting near
      // Lua's limit aside, which is not told apart).
      if (shape.doubt != key_refusal::kTooDeep && bracket_depth(file.text) < 150) {
        EXPECT_EQ(lua_refuses(shape.doubt), lua == "refused") << shape.doubt;
      }
      for (bool grid : {false, true}) {
        const auto edited = set_gridkeys(file.text, grid);
        EXPECT_EQ(edited ? std::string() : edited.error(), shape.doubt);
        test::write_file(path, file.text);
        const auto saved = write_gridkeys(folder.path(), grid);
        EXPECT_EQ(saved ? std::string() : saved.error(), shape.doubt);
        EXPECT_EQ(test::read_file(path), file.text);
      }
      continue;
    }
    const bool on = gridkeys_on(shape);
    EXPECT_EQ(lua, on ? "on" : "off") << "a certain reading Lua does not give";
    // The switch set as the panel showed it leaves the file as it was.
    test::write_file(path, file.text);
    const auto kept = write_gridkeys(folder.path(), on);
    EXPECT_TRUE(kept) << (kept ? "" : kept.error());
    EXPECT_EQ(test::read_file(path), file.text);
    const auto saved = write_gridkeys(folder.path(), !on);
    if (!edits[i]) {
      const std::string why = set_gridkeys(file.text, !on).error();
      if (!file.lua.empty()) EXPECT_EQ(why, file.refusal);
      EXPECT_TRUE(is_edit_refusal(why)) << why;
      EXPECT_EQ(saved ? std::string() : saved.error(), why);
      EXPECT_EQ(test::read_file(path), file.text);
      continue;
    }
    if (!file.lua.empty()) EXPECT_EQ(file.refusal, "");
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    EXPECT_EQ(test::read_file(path), *edits[i]);
    // The other way: Lua reads exactly that, and nothing else changed.
    ASSERT_FALSE(read_written[i].empty());
    EXPECT_EQ(read_written[i][0], on ? "off" : "on") << *edits[i];
    EXPECT_EQ(Reading(read_written[i].begin() + 1, read_written[i].end()),
              Reading(read[i].begin() + 1, read[i].end()));
    EXPECT_EQ(gridkeys_enabled(*edits[i]), !on);
    // A table added, with a comma before it; or a value changed within its own line.
    if (only_added(file.text, *edits[i])) continue;
    const auto [before, after] = changed_bytes(file.text, *edits[i]);
    // Only a text value replaced whole may have spanned lines.
    const bool text_value = before.starts_with('"') || before.starts_with('\'') ||
                            before.starts_with('[');
    EXPECT_TRUE(!has_line_break(before) || text_value) << before;
    EXPECT_EQ(before.find("--"), std::string_view::npos) << before;
  }
}

constexpr std::string_view kCode =
    "configuration.lua: it holds code beside its settings, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";

TEST(LuaOracle, GridkeysIsReadAndWrittenAsLuaReadsIt) {
  const std::string fullscreen = "\t{ setting = \"fullscreen\", value = 1 },\n";
  auto settings = [&](const std::string& inside) {
    return "Settings =\n{\n" + fullscreen + inside + "}\n";
  };
  auto grid_value = [&](const std::string& value) {
    return settings("\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = " + value + ",\n\t},\n");
  };
  const std::vector<Configuration> rows = {
      {"the setting only in a comment",
       "Settings =\n{\n\t{\n\t\tsetting = \"fullscreen\",\n\t\t-- setting = \"gridkeys\",\n"
       "\t\tvalue = 1,\n\t},\n}\n",
       "off"},
      {"the setting only in a block comment",
       settings("\t--[[\n\tsetting = \"gridkeys\",\n\tvalue = 1,\n\t]]\n"), "off"},
      {"the word only in another field's text",
       "Settings =\n{\n\t{\n\t\tsetting = \"fullscreen\",\n\t\tlabel = \"gridkeys\",\n"
       "\t\tvalue = 1,\n\t},\n}\n",
       "off"},
      {"the setting at the top level, in single quotes",
       "setting = 'gridkeys'\nvalue = 1\nSettings = {\n" + fullscreen + "}\n", "on"},
      {"the setting at the top level, on one line",
       "setting = \"gridkeys\"; value = 1\nSettings = { }\n", "on"},
      {"no comma after the last table", "Settings =\n{\n\t{ setting = \"fullscreen\", value = 1 }\n}\n",
       "off"},
      {"no comma after the last table, a comment after it",
       "Settings =\n{\n\t{ setting = \"fullscreen\", value = 1 } -- last\n}\n", "off"},
      {"the number one as a float", grid_value("1.0"), "on"},
      {"the number one in hexadecimal", grid_value("0x1"), "on"},
      {"the number one with an exponent", grid_value("1e0"), "on"},
      {"the number one as a hexadecimal float", grid_value("0x.8p1"), "on"},
      {"a hexadecimal integer that wraps around to one", grid_value("0x10000000000000001"), "on"},
      {"the number ten", grid_value("10"), "off"},
      {"the text one", grid_value("\"1\""), "off"},
      {"true", grid_value("true"), "off"},
      {"a value Lua works out", grid_value("0x1e+5"), "off", std::string(kCode)},
      {"a negated value", grid_value("-1"), "off", std::string(key_refusal::kNotPlain)},
      {"a number past the double range", grid_value("1e400"), "off"},
      {"a hexadecimal float past the double range", grid_value("0x1p99999"), "off"},
      {"a value that touches the next name",
       "setting = \"gridkeys\"\nvalue = \"on\"volume = 3\nSettings = { }\n", "off"},
      {"the setting's name with an escape", grid_value("0").replace(
           grid_value("0").find("\"gridkeys\""), 10, "\"grid\\107eys\""), "off"},
      {"keys in brackets",
       settings("\t{ [\"setting\"] = \"gridkeys\", [\"value\"] = 0 },\n"), "off"},
      {"a comment naming the value after it",
       settings("\t{ setting = \"gridkeys\", value = 0 }, -- value = 1\n"), "off"},
      {"a byte-order mark", std::string(kBom) + grid_value("1"), "on"},
      {"a comment and a text in a Windows code page", grid_value("1.0").insert(0, "-- caf\xe9\n") +
       "label = \"\xe9t\xe9\"\n", "on"},
      // Lua passes over a first line that starts with "#" up to its line feed: with carriage
      // returns alone, that is the whole file.
      {"a first line that starts with #",
       with_line_ends("# { setting = \"gridkeys\", value = 0 }\n" + grid_value("1"), "\r\n"), "on"},
      {"the comma on the line after the value",
       settings("\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 0\n\t\t, other = 2 },\n"), "off"},
      {"tables nested as deep as the game's", "S = { { { { { { { { } } } } } } } }\n" + grid_value("1"),
       "on"},
      // Shapes the game does not write: in doubt, with the reason.
      {"the setting twice", settings("\t{ setting = \"gridkeys\", value = 1 },\n"
                                     "\t{ setting = \"gridkeys\", value = 0 },\n"),
       "twice", std::string(key_refusal::kTwice)},
      {"the value given by a name", "one = 1\n" + grid_value("one"), "on",
       std::string(key_refusal::kValueByName)},
      {"the setting's name given by a name",
       "name = \"gridkeys\"\n" + settings("\t{ setting = name, value = 1 },\n"), "on",
       std::string(key_refusal::kValueByName)},
      {"a value given by a name elsewhere", "x = y\n" + grid_value("1"), "on",
       std::string(key_refusal::kValueByName)},
      {"the setting's name worked out",
       settings("\t{ setting = \"grid\" .. \"keys\", value = 1 },\n"), "on", std::string(kCode)},
      {"the setting made by code",
       "Settings = { }\nif true then Settings[1] = { setting = \"gridkeys\", value = 1 } end\n",
       "on", std::string(kCode)},
      {"a label after the settings", grid_value("1") + "::done::\n", "on", std::string(kCode)},
      {"a field of a table set after it", grid_value("0") + "Settings.x = 1\n", "off",
       std::string(kCode)},
      {"_ENV set at the top level", "_ENV = {}\nsetting = \"gridkeys\"\nvalue = 1\n", "off",
       std::string(kCode)},
      {"two values", settings("\t{ setting = \"gridkeys\", value = 0, value = 1 },\n"), "on",
       std::string(key_refusal::kNameTwice)},
      {"the value once by name and once in brackets",
       settings("\t{ setting = \"gridkeys\", value = 0, [\"value\"] = 1 },\n"), "on",
       std::string(key_refusal::kNameTwice)},
      {"the setting's table replaced under the name value",
       "A = { value = { setting = \"gridkeys\", value = 1 }, value = 2 }\n", "off",
       std::string(key_refusal::kNameTwice)},
      {"a numbered key an entry without a key fills again",
       "Settings = { [1] = { setting = \"gridkeys\", value = 1 }, 5 }\n", "off",
       std::string(key_refusal::kNameTwice)},
      {"a numbered key beside a named field",
       "Settings = { [1] = { setting = \"gridkeys\", value = 1 }, x = 2 }\n", "on",
       std::string(key_refusal::kNameTwice)},
      {"a table left out of reach",
       settings("\t{ setting = \"gridkeys\", value = 1 },\n") + "Settings = { }\n", "off",
       std::string(key_refusal::kNameTwice)},
      {"tables nested deeper than the game's",
       "S = { { { { { { { { { } } } } } } } } }\n" + grid_value("1"), "on",
       std::string(key_refusal::kTooDeep)},
      {"197 tables, which Lua loads",
       settings("\tdeep = " + std::string(195, '{') + std::string(195, '}') + ",\n"), "off",
       std::string(key_refusal::kTooDeep)},
      {"196 tables around a negated number, which Lua refuses",
       settings("\tdeep = " + std::string(194, '{') + "-1" + std::string(194, '}') + ",\n"),
       "refused", std::string(key_refusal::kTooDeep)},
      // Files Lua refuses, with what Lua stops at where it is known.
      {"a closing brace too many", grid_value("1") + "}", "refused",
       std::string(key_refusal::kNotLua)},
      {"two assignments joined by a comma", "x = 1, y = 2\n" + grid_value("1"), "refused",
       std::string(key_refusal::kNotLua)},
      {"a malformed long string", "x = [=x\n" + grid_value("1"), "refused",
       std::string(key_refusal::kNotLuaLongBracket)},
      {"a long string left open", grid_value("1") + "x = [==[ ]]\n", "refused",
       std::string(key_refusal::kNotLuaLongBracket)},
      {"an escape Lua does not know", grid_value("1") + "x = \"\\q\"\n", "refused",
       std::string(key_refusal::kNotLuaQuoted)},
      {"a malformed number", grid_value("1") + "x = 3x\n", "refused",
       std::string(key_refusal::kNotLuaNumber)},
      {"a string where a field is expected", settings("\t{ 'a' 'b' },\n"), "refused",
       std::string(key_refusal::kNotLuaField)},
      {"a reserved word as a field's name", settings("\t{ end = 1 },\n"), "refused",
       std::string(key_refusal::kNotLuaField)},
      {"a blank Lua does not know between tokens", grid_value("1") + "\xC2\xA0\n", "refused",
       std::string(key_refusal::kNotLuaCharacter)},
      {"tables nested deeper than Lua takes", "x = " + std::string(1000, '{') + std::string(1000, '}') + "\n",
       "refused", std::string(key_refusal::kNotLuaDeep)},
  };
  std::vector<Configuration> files;
  for (const Configuration& row : rows) {
    for (const auto& [name, text] : line_end_variants(row.text)) {
      Configuration file = row;
      file.what += name;
      file.text = text;
      files.push_back(std::move(file));
    }
  }
  check_configurations(files);
}

// configuration.lua from `rng`, mostly in the game's shapes and now and then not: settings
// tables among comments and texts that name gridkeys and its value, both quotes, long strings,
// both separators, keys in brackets, numerals of every kind (past the double range too); the
// setting absent, once or twice, in a table, deeper or at the top level. Among them values given
// by a name, names set twice, code, labels, tables nested deep, and what Lua refuses. One line
// end throughout, sometimes a byte-order mark. What Lua makes of each is left to Lua.
class ConfigurationMaker {
 public:
  explicit ConfigurationMaker(std::uint32_t seed) : rng_(seed) {}

  Configuration make(int number) {
    static const char* kEnds[] = {"\n", "\r\n", "\r"};
    std::string text;
    const int statements = 1 + pick(4);
    for (int k = 0; k < statements; ++k) {
      if (pick(12) == 0) {
        text += odd_statement();
      } else if (pick(6) == 0) {
        text += gridkeys_table(true) + "\n";
      } else {
        text += name() + " = " + value(0) + (pick(3) == 0 ? ";" : "") + comment() + "\n";
      }
    }
    text = with_line_ends(text, kEnds[pick(3)]);
    if (pick(6) == 0) text.insert(0, kBom);
    return {"generated configuration " + std::to_string(number), text, "", ""};
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string name() {
    static const char* kNames[] = {"Settings", "S", "opt", "value", "setting", "x", "one"};
    return kNames[pick(7)];
  }

  std::string comment() {
    static const char* kComments[] = {"", "", "", " -- setting = \"gridkeys\", value = 1",
                                      " --[[ \"gridkeys\"\nvalue = 1, ]]", " --[==[ ]] { ]==]"};
    return kComments[pick(6)];
  }

  std::string literal() {
    static const char* kLiterals[] = {
        "0",    "1",      "1.0",   "0x1",     "1e0",   "10",     "\"1\"",  "true",
        "false", "nil",   "-1",    "0x.8p1",  "1e400", "-1e400", "0x1p99999", "2^53",
        "'gridkeys'", "[[value = 1]]", "\"a\\z\n value = 1\"", "0x10000000000000001",
        "-0xFFFFFFFFFFFFFFFF", "1E+0", ".5", "3."};
    return kLiterals[pick(24)];
  }

  // A value: mostly a literal or a table, sometimes one the game does not write.
  std::string value(int depth) {
    if (pick(25) == 0) return odd_value();
    if (depth < 10 && pick(3) == 0) return pick(4) == 0 ? gridkeys_table(false) : table(depth + 1);
    return literal();
  }

  std::string table(int depth) {
    std::string out = "{";
    const int fields = pick(5);
    for (int k = 0; k < fields; ++k) {
      out += pick(2) == 0 ? "\n\t" : " ";
      switch (pick(6)) {
        case 0: out += value(depth); break;                      // an entry without a key
        case 1: out += "[\"" + name() + "\"] = " + value(depth); break;
        default: out += name() + " = " + value(depth); break;
      }
      if (k + 1 < fields || pick(2) == 0) out += pick(3) == 0 ? ";" : ",";
      out += comment();
    }
    return out + (pick(2) == 0 ? "\n}" : " }");
  }

  // A table holding the setting, its fields in either order, maybe one more.
  std::string gridkeys_table(bool top) {
    const std::string setting = pick(2) == 0 ? "setting = \"gridkeys\"" : "setting = 'gridkeys'";
    const std::string value = "value = " + (pick(8) == 0 ? std::string("one") : literal());
    std::string fields = pick(2) == 0 ? setting + ", " + value : value + ", " + setting;
    if (pick(5) == 0) fields += ", label = \"gridkeys\"";
    if (pick(30) == 0) fields += ", value = 0";
    const std::string t = "{ " + fields + (pick(2) == 0 ? ", }" : " }");
    return top ? name() + " = { " + t + " }" : t;
  }

  std::string odd_value() {
    static const char* kOdd[] = {
        "one", "\"grid\" .. \"keys\"", "1 + 0", "#t", "-x", "f()", "{ [1] = 1, 2 }",
        "{ [true] = 1 }", "{ 'a' 'b' }", "{ end = 1 }", "[=x", "\"open", "3x", "{ x = 1 = 2 }",
        "{ value = { setting = \"gridkeys\", value = 1 }, value = 2 }", "function() end", "..."};
    const int n = pick(18);
    if (n == 17) {
      // Deep: near where Lua stops, and past it.
      const int levels = 185 + pick(20);
      const std::string inner = pick(2) == 0 ? "-1" : "";
      return std::string(static_cast<std::size_t>(levels), '{') + inner +
             std::string(static_cast<std::size_t>(levels), '}');
    }
    return kOdd[n];
  }

  std::string odd_statement() {
    static const char* kOdd[] = {"::done::\n", "if x then y = 1 end\n", "local z = 1\n",
                                 "a, b = 1, 2\n", "S.x = 1\n", "return\n", "x = 1, y = 2\n",
                                 "f()\n", "_ENV = {}\n", "}\n", "x = \"\\q\"\n", "x = 1 2\n",
                                 "one = 1\n", "x = [==[ ]]\n"};
    return kOdd[pick(14)];
  }

  std::mt19937 rng_;
};

TEST(LuaOracle, GeneratedConfigurationsAreReadAndWrittenAsLuaReadsThem) {
  ConfigurationMaker maker(76);
  std::vector<Configuration> files;
  for (int i = 0; i < 3000; ++i) files.push_back(maker.make(i));
  check_configurations(files);
}

// Lua's grammar as the launcher judges it, held against Lua: code it must take, and code it
// must refuse.
TEST(LuaOracle, SyntaxIsJudgedAsLuaJudgesIt) {
  const std::vector<std::string> texts = {
      "local x <const> = 1\nlocal y <close> = nil\n",
      "a = {}\na.b = {}\nfunction a.b:c(...) return ... end\nx = a.b:c\"t\" or a.b:c{1} or a.b:c(2)\n",
      "for k, v in pairs({}) do break end\nfor i = 1, 3, 1 do end\n",
      "goto done\n::done::\n",
      "do local f = function(a, b, ...) return end end; ;;\n",
      "x = (1)\n(print)(x)\n",
      "if x then elseif y then else end\nwhile false do end\nrepeat local z until true\n",
      "x = not - # ~ 1 .. 2 // 3 >> 4 and nil or true\n",
      "t = { [1] = 2, a = 3, 4; f = function() end, }\nt[1], t.a = 5, 6\n",
      "return\n",
      "return 1;\n",
      "local function f() return f end\nf()()\n",
      "(a) = 1\n",
      "f() = 1\n",
      "return 1\nx = 2\n",
      "local x <const>= 1\n",
      "a.b:c\n",
      "x\n",
      "x = 1 2\n",
      "for i = 1 do end\n",
      "function f(a, ..., b) end\n",
      "t = { [1] }\n",
      "if x then\n",
      "x = function() end end\n",
      "local function a.b() end\n",
      "x = { 'a' 'b' }\n",
      "::a\n",
  };
  const auto read = lua_reads("grid", texts);
  if (read.size() != texts.size()) return;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    std::vector<LuaToken> codes;
    LuaLexer lexer(texts[i], 0, false);
    LuaToken t = lexer.next();
    for (; t.kind != LuaKind::End; t = lexer.next()) {
      if (t.kind != LuaKind::Comment) codes.push_back(t);
    }
    ASSERT_FALSE(read[i].empty());
    EXPECT_EQ(lua_syntax_refused(codes, t), read[i][0] == "refused");
  }
}

}  // namespace oracle

}  // namespace
}  // namespace obryn
