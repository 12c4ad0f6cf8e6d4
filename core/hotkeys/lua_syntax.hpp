#pragma once
// Whether Lua's parser would refuse a text for its syntax alone, from its code tokens (comments
// left out, lua_lexer.hpp): the whole grammar of Lua 5.4, so that a file holding code beside
// its settings can still be told apart from one the game cannot load. Errors Lua finds only
// while compiling ("break" outside a loop, a missing label, "..." outside a vararg function)
// and nesting near Lua's own limits are not judged: the answer is then false.
#include <string_view>
#include <vector>

#include "core/hotkeys/lua_lexer.hpp"

namespace obryn {

// One of Lua's reserved words.
bool lua_keyword(std::string_view word);

// A token that joins two values into one: "+", "..", "==", "and", ...
bool lua_binary_operator(const LuaToken& token);

// `codes` ends before `end`, the End token. True only when Lua surely refuses the syntax.
bool lua_syntax_refused(const std::vector<LuaToken>& codes, const LuaToken& end);

}  // namespace obryn
