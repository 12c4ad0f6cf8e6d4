#pragma once
// configuration.lua's gridkeys setting where Lua reads it: the table that holds the field
// setting = "gridkeys" (either quote), and that same table's field named value, before or after
// it. The file's top level counts as one such table, for assignments outside any braces.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/hotkeys/lua_lexer.hpp"

namespace obryn {

// A field  value = …  of the gridkeys table.
struct GridkeysValue {
  LuaToken name;   // the word value
  LuaToken value;  // the code after its "="
  // That token is the whole value: a word, a number or a closed quoted text, then the end of
  // the field. Anything longer ("0 + 1", "-1", a table) is an expression only Lua can weigh.
  bool plain = false;
  bool comment_inside = false;  // a comment stands between the name and the value
  std::size_t comma = std::string_view::npos;  // the "," after the value, only blanks between
};

struct GridkeysSetting {
  bool in_braces = false;  // a table in braces, not the file's top level
  unsigned values = 0;     // its fields named value
  std::optional<GridkeysValue> value;  // the last of them, the one Lua keeps
};

struct ConfigurationShape {
  std::optional<GridkeysSetting> gridkeys;  // the first table that holds the setting
  std::optional<LuaToken> last_close;       // the last "}" of code
  // The code before that "}" is "{", "," or ";": an entry put before it is an entry of its own.
  bool room_before_close = false;
};

ConfigurationShape read_configuration_shape(std::string_view configuration);

}  // namespace obryn
