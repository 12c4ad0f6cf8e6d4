#pragma once
// configuration.lua's gridkeys setting as Lua reads it: the table whose field setting is the
// text "gridkeys", and that same table's field value. The file's top level counts as one such
// table, for assignments outside any braces. Comments and quoted texts are never settings.
//
// The reading is certain only for the shapes the game writes: assignments  name = …  at the top
// level whose values are literal texts, numbers, booleans, nil, a negated number, or tables of
// such fields (named, keyed by a text in brackets, or without a key), each name once per table,
// nested a few levels at most. Anything else leaves the reading in doubt, with its reason: a
// value Lua would look up by a name, code, a name set twice, tables nested too deep, the setting
// in two places; or a file Lua itself refuses, with what it would stop at where that is known.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/hotkeys/lua_lexer.hpp"

namespace obryn {

// A field  value = …  of the gridkeys table.
struct GridkeysValue {
  LuaToken value;  // the code after its "="
  // That token is the whole value: a number, a quoted text, true, false or nil. A negated
  // number or a table is not a value the launcher replaces.
  bool plain = false;
  bool one = false;  // the value is the number 1 (1, 1.0, 0x1, 1e0 alike)
};

struct GridkeysSetting {
  bool in_braces = false;  // a table in braces, not the file's top level
  std::optional<GridkeysValue> value;
};

struct ConfigurationShape {
  std::optional<GridkeysSetting> gridkeys;  // the table that holds the setting
  // Why the setting cannot be placed for certain, as the whole refusal's text; empty when it
  // can. With a doubt, `gridkeys` is not to be read or edited.
  std::string_view doubt;
  std::optional<LuaToken> last_close;  // the last "}" of code
  LuaToken before_close;               // the code token right before it
};

ConfigurationShape read_configuration_shape(std::string_view configuration);

// The grid keys are on: the setting's value is the number 1. Absent or any other value reads as
// off; so does a setting in doubt, whose doubt callers must look at first.
bool gridkeys_on(const ConfigurationShape& shape);

// Whether a doubt (ConfigurationShape::doubt) says Lua itself refuses the file.
bool lua_refuses(std::string_view reason);

// Why the bindings of a key file Lua loads are not certain, as the whole refusal's text; empty
// when they are. It holds more than assignments and tables of  name = "key"  fields (and
// literal entries) the parser reads as Lua does. A file Lua refuses is not in doubt: the game
// cannot load it, so nothing read or written there changes what the game does, and it is read
// line by line as ever.
std::string_view key_file_doubt(std::string_view text);

// Tables nested deeper than this are not the game's: the reading is in doubt.
inline constexpr unsigned kSettingsMaxNesting = 8;

}  // namespace obryn
