// Key files and configuration.lua in the shapes Lua allows: what is read from each and the exact
// bytes written back. A binding, a table's brace or a setting counts only where Lua reads code;
// comments, quoted texts in either quote and long brackets are text.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/lua_oracle.hpp"
#include "tests/support/temp_dir.hpp"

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
       "configuration.lua: gridkeys has more than one value, so the launcher leaves it alone",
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
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].what + "\n" + files[i].text);
    ASSERT_NE(read[i], Reading{"refused"}) << "Lua refuses the defaults themselves";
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
    if (files[i].change.size() == 1) {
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
  text += "}\n";
  if (pick(3) == 0) {
    text += "top_" + std::to_string(number) + " = \"T\"\n";
    names.push_back(":top_" + std::to_string(number));
  }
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
  for (int i = 0; i < 60; ++i) files.push_back(generated_key_file(rng, i));
  check_key_files(files);
}

// ---- configuration.lua ----

struct Configuration {
  std::string what;
  std::string text;
  std::string lua;      // what Lua reads: "on", "off" or "twice"
  std::string refusal;  // switching the grid keys the other way: empty when written
  bool placed = true;   // the launcher places the setting (else it reads off)
};

void check_configurations(const std::vector<Configuration>& files) {
  std::vector<std::string> texts;
  std::vector<std::string> written;
  std::vector<std::optional<std::string>> edits;
  for (const Configuration& file : files) {
    texts.push_back(file.text);
    auto edited = set_gridkeys(file.text, !gridkeys_enabled(file.text));
    edits.push_back(edited ? std::optional(*edited) : std::nullopt);
    written.push_back(edited ? *edited : file.text);
    EXPECT_EQ(edited ? std::string() : edited.error(), file.refusal) << file.what;
  }
  const auto read = lua_reads("grid", texts);
  const auto read_written = lua_reads("grid", written);
  if (read.size() != files.size() || read_written.size() != files.size()) return;
  test::TempDir folder;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Configuration& file = files[i];
    SCOPED_TRACE(file.what + "\n" + file.text);
    ASSERT_FALSE(read[i].empty());
    EXPECT_EQ(read[i][0], file.lua);
    const bool on = gridkeys_enabled(file.text);
    EXPECT_EQ(on, file.placed && read[i][0] == "on");
    // The switch set as the panel showed it leaves the file as it was.
    test::write_file(folder / "configuration.lua", file.text);
    const auto saved = write_gridkeys(folder.path(), on);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    EXPECT_EQ(test::read_file(folder / "configuration.lua"), file.text);
    if (!edits[i]) continue;
    // The other way: Lua reads exactly that, and nothing else changed.
    ASSERT_FALSE(read_written[i].empty());
    EXPECT_EQ(read_written[i][0], on ? "off" : "on") << *edits[i];
    EXPECT_EQ(Reading(read_written[i].begin() + 1, read_written[i].end()),
              Reading(read[i].begin() + 1, read[i].end()));
    EXPECT_EQ(gridkeys_enabled(*edits[i]), !on);
    // A table added, with a comma before it; or a value changed within its own line.
    if (only_added(file.text, *edits[i])) continue;
    const auto [before, after] = changed_bytes(file.text, *edits[i]);
    EXPECT_FALSE(has_line_break(before)) << before;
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
      {"a value Lua works out", grid_value("0x1e+5"), "off", std::string(kCode), false},
      {"a negated value", grid_value("-1"), "off",
       "configuration.lua: the gridkeys value is not a plain value, so the launcher leaves it "
       "alone"},
      {"a value that touches the next name",
       "setting = \"gridkeys\"\nvalue = \"on\"volume = 3\nSettings = { }\n", "off"},
      {"the setting's name with an escape", grid_value("0").replace(
           grid_value("0").find("\"gridkeys\""), 10, "\"grid\\107eys\""), "off"},
      {"keys in brackets",
       settings("\t{ [\"setting\"] = \"gridkeys\", [\"value\"] = 0 },\n"), "off"},
      {"a comment naming the value after it",
       settings("\t{ setting = \"gridkeys\", value = 0 }, -- value = 1\n"), "off"},
      {"a byte-order mark", std::string(kBom) + grid_value("1"), "on"},
      {"the setting twice", settings("\t{ setting = \"gridkeys\", value = 1 },\n"
                                     "\t{ setting = \"gridkeys\", value = 0 },\n"),
       "twice",
       "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it "
       "alone",
       false},
      {"the setting's name in a variable",
       "name = \"gridkeys\"\n" + settings("\t{ setting = name, value = 1 },\n"), "on",
       "configuration.lua: a setting's name is not a plain text, so the launcher cannot tell the "
       "gridkeys setting for certain and leaves it alone",
       false},
      {"the setting's name worked out",
       settings("\t{ setting = \"grid\" .. \"keys\", value = 1 },\n"), "on", std::string(kCode),
       false},
      {"a file Lua refuses", grid_value("1") + "}", "refused",
       "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone",
       false},
      {"the setting made by code",
       "Settings = { }\nif true then Settings[1] = { setting = \"gridkeys\", value = 1 } end\n",
       "on", std::string(kCode), false},
      {"a blank Lua does not know between tokens", grid_value("1") + "\xC2\xA0\n", "refused",
       "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone",
       false},
      {"tables nested deeper than Lua takes", "x = " + std::string(1000, '{') + std::string(1000, '}') + "\n",
       "refused",
       "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone",
       false},
      {"tables nested as deep as Lua takes",
       settings("\tdeep = " + std::string(195, '{') + std::string(195, '}') + ",\n") , "off"},
      {"tables nested one deeper than Lua takes",
       settings("\tdeep = " + std::string(196, '{') + std::string(196, '}') + ",\n"), "refused",
       "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone",
       false},
      {"a comment and a text in a Windows code page", grid_value("1.0").insert(0, "-- caf\xe9\n") +
       "label = \"\xe9t\xe9\"\n", "on"},
      {"_ENV set at the top level", "_ENV = {}\nsetting = \"gridkeys\"\nvalue = 1\n", "off",
       std::string(kCode), false},
      // Lua passes over a first line that starts with "#" up to its line feed: with carriage
      // returns alone, that is the whole file.
      {"a first line that starts with #",
       with_line_ends("# { setting = \"gridkeys\", value = 0 }\n" + grid_value("1"), "\r\n"), "on"},
      {"a numbered key an entry without a key fills again",
       "Settings = { [1] = { setting = \"gridkeys\", value = 1 }, 5 }\n", "off",
       "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
       "gridkeys setting for certain and leaves it alone",
       false},
      {"the comma on the line after the value",
       settings("\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 0\n\t\t, other = 2 },\n"), "off"},
      {"a table left out of reach",
       settings("\t{ setting = \"gridkeys\", value = 1 },\n") + "Settings = { }\n", "off",
       "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
       "gridkeys setting for certain and leaves it alone",
       false},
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

// configuration.lua in the shapes Lua allows, from `rng`: settings tables among comments and
// texts that name gridkeys and its value, both quotes, long strings, both separators, with or
// without a separator after the last entry; the setting absent, in a table or at the top
// level, its value in any numeral; one line end throughout, sometimes a byte-order mark.
Configuration generated_configuration(std::mt19937& rng, int number) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kValues[] = {"0",  "1",    "1.0",  "0x1",  "1e0",    "0x0",
                                  "10", "\"1\"", "true", "0.5",  "0x.8p1", "1E+0"};
  static const char* kExtras[] = {
      "",
      " -- setting = \"gridkeys\", value = 1",
      " --[[ \"gridkeys\"\n\tvalue = 1, ]]",
      " --[==[ ]] \"gridkeys\" ]==]",
  };
  static const char* kLabels[] = {"label = \"gridkeys\", ", "label = 'gridkeys', ",
                                  "label = [[gridkeys\nvalue = 1]], ", "label = \"a\\z\n value = 1\", ",
                                  ""};
  static const char* kEnds[] = {"\n", "\r\n", "\r"};
  const int where = pick(3);  // 0 absent, 1 in a table, 2 at the top level
  const std::string value = kValues[pick(12)];
  const char* q = pick(2) == 0 ? "\"" : "'";
  std::string text = "Settings =\n{\n";
  const int entries = 1 + pick(5);
  const int grid_at = pick(entries);
  for (int k = 0; k < entries; ++k) {
    const char* sep = pick(3) == 0 ? ";" : ",";
    const bool last = k == entries - 1;
    if (where == 1 && k == grid_at) {
      text += pick(2) == 0
                  ? "\t{\n\t\tsetting = " + std::string(q) + "gridkeys" + q + ",\n\t\tvalue = " + value +
                        ",\n\t}"
                  : "\t{ setting = " + std::string(q) + "gridkeys" + q + "; value = " + value + " }";
    } else {
      text += "\t{ setting = \"opt_" + std::to_string(k) + "\", " + kLabels[pick(5)] +
              "value = " + std::to_string(pick(3)) + " }";
    }
    text += (last && pick(2) == 0 ? "" : sep);
    text += std::string(kExtras[pick(4)]) + "\n";
  }
  text += "}\n";
  if (where == 2) {
    text += "setting = " + std::string(q) + "gridkeys" + q + (pick(2) == 0 ? "; " : "\n") +
            "value = " + value + "\n";
  }
  text = with_line_ends(text, kEnds[pick(3)]);
  if (pick(4) == 0) text.insert(0, kBom);
  const bool on = where != 0 && (value == "1" || value == "1.0" || value == "0x1" ||
                                 value == "1e0" || value == "0x.8p1" || value == "1E+0");
  return {"generated configuration " + std::to_string(number), text, on ? "on" : "off"};
}

TEST(LuaOracle, GeneratedConfigurationsAreReadAndWrittenAsLuaReadsThem) {
  std::mt19937 rng(76);
  std::vector<Configuration> files;
  for (int i = 0; i < 60; ++i) files.push_back(generated_configuration(rng, i));
  check_configurations(files);
}


}  // namespace oracle

}  // namespace
}  // namespace obryn
