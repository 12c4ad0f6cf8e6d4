#pragma once
// The one reading of Lua text for the key files and configuration.lua: comments, quoted texts in
// either quote, long brackets, names, numbers and punctuation, each with its place in the text.
// A brace, a name or an "=" inside a comment or a quoted text is text, never code: only the
// tokens this lexer calls code may be read as a binding, a table's brace or a setting.
//
// It never fails. What Lua would refuse is still cut into tokens, so a file with one broken line
// reads as well as it can: a quoted text left open ends at its line's end, a long bracket or
// block comment left open at the text's end (`finished` tells them apart).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace obryn {

enum class LuaKind : std::uint8_t {
  End,         // no more tokens
  Name,        // a whole word: a letter or "_", then letters, digits and "_"
  Number,      // a numeral as Lua's reader takes it ("1e+5", "0x1F", "0x1p-2", "3x" refused)
  String,      // "…" or '…', escapes and all
  LongString,  // [[…]], [==[…]==]
  Comment,     // -- to the line's end, --[[…]], --[==[…]==]
  Symbol,      // punctuation ("==", "..." as one), or one character Lua does not know
};

struct LuaToken {
  LuaKind kind = LuaKind::End;
  bool finished = true;     // a quoted text, long bracket or block comment that reached its end
  bool line_start = false;  // only white space before it on its line
  // 0-based line of its first byte, counted as Lua counts them: "\n", "\r", "\r\n" and "\n\r"
  // each end one line.
  unsigned line = 0;
  unsigned last_line = 0;   // the line of its last byte
  std::size_t at = 0;       // offset of its first byte in the text lexed
  std::string_view text;    // its bytes, quotes and brackets included

  std::size_t end() const { return at + text.size(); }
  bool is(std::string_view symbol) const { return kind == LuaKind::Symbol && text == symbol; }
};

// Tokens of `text` one at a time, from byte `from` on (past a byte-order mark). White space
// between tokens is passed over: Lua's, and with `unicode_blanks` for the key files' sake any
// Unicode white space (their lines are read trimmed of it); without it such a character is a
// symbol, as Lua reads it. Copying a lexer copies its place: a copy looks ahead.
class LuaLexer {
 public:
  explicit LuaLexer(std::string_view text, std::size_t from = 0, bool unicode_blanks = true);
  LuaToken next();

 private:
  void skip_white_space();
  std::size_t long_bracket_level(std::size_t at) const;  // npos when no long bracket opens there
  void close_long_bracket(std::size_t level, LuaToken& token);
  void close_quoted(LuaToken& token);
  void read_numeral(std::size_t first);
  void count_lines(std::size_t from, std::size_t to);

  std::string_view text_;
  std::size_t pos_;
  bool unicode_blanks_;
  unsigned line_ = 0;
  unsigned last_token_line_ = 0;  // the last line of the token before, if any
  bool any_token_ = false;
};

// Where Lua starts reading a file's text: past a byte-order mark, and past a first line that
// starts with "#" (a file loaded as a script may open with one), up to its line feed, which stays
// so that the lines keep their numbers. Without a line feed the whole text is that first line.
std::size_t lua_file_start(std::string_view text);

// Lua's line breaks: a line feed or a carriage return; "\r\n" and "\n\r" are one break.
inline bool lua_line_break(char c) { return c == '\n' || c == '\r'; }
// Where the line after the break at `at` starts.
std::size_t past_lua_line_break(std::string_view text, std::size_t at);

}  // namespace obryn
