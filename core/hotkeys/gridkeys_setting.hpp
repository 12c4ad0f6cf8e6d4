#pragma once
// configuration.lua's gridkeys setting as Lua reads it: the table whose field setting is the
// text "gridkeys", and that same table's field value, before or after it. The file's top level
// counts as one such table, for assignments outside any braces. Comments and quoted texts are
// never settings. The file is read as settings: assignments at the top level whose values are
// literals, tables of such fields, a negated number or a variable's name. A file whose reading
// is not certain (code beside its settings, a setting's name Lua would have to look up, a name
// set twice in one table, the setting twice, a file Lua refuses) carries its doubt.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/hotkeys/lua_lexer.hpp"

namespace obryn {

// A field  value = …  of the gridkeys table.
struct GridkeysValue {
  LuaToken value;  // the code after its "="
  // That token is the whole value: a number, a quoted text, true, false or nil. A negated
  // number, a table or another variable's name is not a value the launcher replaces.
  bool plain = false;
  // Whether the value is the number 1 (1, 1.0, 0x1, 1e0 alike); none for a name only running
  // Lua could look up, or an expression.
  std::optional<bool> one;
};

struct GridkeysSetting {
  bool in_braces = false;  // a table in braces, not the file's top level
  unsigned values = 0;     // its fields named value
  std::optional<GridkeysValue> value;  // the last of them, the one Lua keeps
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

// The grid keys are on: the setting's value is the number 1. Absent, in doubt or any other
// value reads as off.
bool gridkeys_on(const ConfigurationShape& shape);

}  // namespace obryn
