#pragma once
// Lua text as the key-file readers and the configuration.lua edit see it: a quoted text is
// text, whatever it holds (a key the game binds to "{", a setting's note that says "value"), and
// never part of the file's structure. Counting what stands inside one would end a table at
// another place than Lua does, or take a note for a setting's value.
#include <cstddef>
#include <string_view>

namespace obryn {

// Calls `visit(i)` for every byte of `text` from `from` on that stands outside a quoted text
// (the quotes count as inside), until `visit` answers false. A quoted text ends at its closing
// quote, or at its line's end at the latest.
template <typename Visit>
void lua_unquoted(std::string_view text, std::size_t from, Visit&& visit) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == '\n') quoted = false;
    if (!quoted && !visit(i)) return;
  }
}

// What the text adds to the depth of Lua tables: its opening braces less its closing ones.
inline long brace_balance(std::string_view text) {
  long balance = 0;
  lua_unquoted(text, 0, [&](std::size_t i) {
    if (text[i] == '{') ++balance;
    if (text[i] == '}') --balance;
    return true;
  });
  return balance;
}

// The first place at or after `from` where `word` (which holds no quote) stands outside any
// quoted text, or npos.
inline std::size_t find_unquoted(std::string_view text, std::string_view word, std::size_t from = 0) {
  std::size_t at = std::string_view::npos;
  lua_unquoted(text, from, [&](std::size_t i) {
    if (text.substr(i, word.size()) != word) return true;
    at = i;
    return false;
  });
  return at;
}

// The last place of `c` outside any quoted text, or npos.
inline std::size_t rfind_unquoted(std::string_view text, char c) {
  std::size_t at = std::string_view::npos;
  lua_unquoted(text, 0, [&](std::size_t i) {
    if (text[i] == c) at = i;
    return true;
  });
  return at;
}

}  // namespace obryn
