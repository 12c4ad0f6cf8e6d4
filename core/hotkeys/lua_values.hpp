#pragma once
// What Lua makes of a literal token: the text a quoted text or long bracket stands for, and the
// number a numeral stands for. None where Lua would refuse the token, and with it the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/hotkeys/lua_lexer.hpp"

namespace obryn {

// The text of a finished String or LongString token, escapes undone as Lua undoes them; none
// for an escape Lua does not know, a token left open or any other kind.
std::optional<std::string> lua_string_value(const LuaToken& token);

struct LuaNumber {
  bool integer = false;  // Lua's integer subtype; else a float
  std::int64_t i = 0;
  double f = 0;

  // Lua's == with the number 1, across both subtypes.
  bool is_one() const { return integer ? i == 1 : f == 1.0; }
  // Lua's unary minus: an integer wraps around.
  LuaNumber negated() const {
    return integer ? LuaNumber{true, static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(i)), 0}
                   : LuaNumber{false, 0, -f};
  }
};

// The number a numeral token's text stands for (decimal or hexadecimal, with a point or an
// exponent), as Lua reads it: a decimal integer too large for 64 bits becomes a float, a
// hexadecimal one wraps around, a float past the double range is infinity. None for a numeral Lua calls malformed.
std::optional<LuaNumber> lua_number_value(std::string_view numeral);

}  // namespace obryn
