#include "core/hotkeys/lua_lexer.hpp"

#include <algorithm>

#include "core/util/utf8.hpp"

namespace obryn {

namespace {

bool lua_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool lua_digit(char c) { return c >= '0' && c <= '9'; }

bool lua_name_char(char c) { return lua_name_start(c) || lua_digit(c); }

bool lua_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool lua_hex_digit(char c) {
  return lua_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}


// The length of Lua's symbol that starts with `c`, `after`, `third`: "...", the doubled
// ".." "::" "<<" ">>" "//", and "==" "~=" "<=" ">=", else one character.
std::size_t lua_symbol_size(char c, char after, char third) {
  if (c == '.' && after == '.') return third == '.' ? 3 : 2;
  if (after == c && (c == ':' || c == '<' || c == '>' || c == '/')) return 2;
  if (after == '=' && (c == '=' || c == '~' || c == '<' || c == '>')) return 2;
  return 1;
}

}  // namespace

std::size_t lua_file_start(std::string_view text) {
  const std::size_t start = text.starts_with(utf8::byte_order_mark) ? utf8::byte_order_mark.size() : 0;
  if (start >= text.size() || text[start] != '#') return start;
  // Lua passes over that line up to a line feed alone: a carriage return does not end it.
  return std::min(text.find('\n', start), text.size());
}

std::size_t past_lua_line_break(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (at + 1 < text.size() && lua_line_break(text[at + 1]) && text[at + 1] != c) return at + 2;
  return at + 1;
}

LuaLexer::LuaLexer(std::string_view text, std::size_t from, bool unicode_blanks)
    : text_(text), pos_(std::min(from, text.size())), unicode_blanks_(unicode_blanks) {}

void LuaLexer::count_lines(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to;) {
    if (lua_line_break(text_[i])) {
      ++line_;
      i = past_lua_line_break(text_, i);
    } else {
      ++i;
    }
  }
}

void LuaLexer::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (lua_line_break(c)) {
      ++line_;
      pos_ = past_lua_line_break(text_, pos_);
    } else if (lua_blank(c)) {
      ++pos_;
    } else if (static_cast<unsigned char>(c) < 0x80 || !unicode_blanks_) {
      return;
    } else {
      const utf8::Decoded d = utf8::decode(text_, pos_);
      if (!d.valid || !utf8::is_white_space(d.cp)) return;
      pos_ += d.len;
    }
  }
}

std::size_t LuaLexer::long_bracket_level(std::size_t at) const {
  std::size_t i = at + 1;
  while (i < text_.size() && text_[i] == '=') ++i;
  if (i < text_.size() && text_[i] == '[') return i - at - 1;
  return std::string_view::npos;
}

// pos_ stands just past the opening bracket.
void LuaLexer::close_long_bracket(std::size_t level, LuaToken& token) {
  std::size_t end = text_.size();
  token.finished = false;
  for (std::size_t i = text_.find(']', pos_); i != std::string_view::npos;
       i = text_.find(']', i + 1)) {
    std::size_t j = i + 1;
    while (j < text_.size() && j - i - 1 < level && text_[j] == '=') ++j;
    if (j - i - 1 == level && j < text_.size() && text_[j] == ']') {
      end = j + 1;
      token.finished = true;
      break;
    }
  }
  count_lines(pos_, end);
  pos_ = end;
}

// pos_ stands on the opening quote. A backslash takes the character after it, a line break
// too; "\\z" passes over the white space after it, line breaks included. A line break of its
// own ends the text unfinished, before that break.
void LuaLexer::close_quoted(LuaToken& token) {
  const char quote = text_[pos_];
  std::size_t i = pos_ + 1;
  token.finished = false;
  while (i < text_.size()) {
    const char c = text_[i];
    if (c == quote) {
      ++i;
      token.finished = true;
      break;
    }
    if (lua_line_break(c)) break;
    if (c != '\\') {
      ++i;
      continue;
    }
    ++i;
    if (i >= text_.size()) break;
    if (lua_line_break(text_[i])) {
      ++line_;
      i = past_lua_line_break(text_, i);
    } else if (text_[i] == 'z') {
      ++i;
      while (i < text_.size() && (lua_blank(text_[i]) || lua_line_break(text_[i]))) {
        if (lua_line_break(text_[i])) {
          ++line_;
          i = past_lua_line_break(text_, i);
        } else {
          ++i;
        }
      }
    } else {
      ++i;
    }
  }
  pos_ = i;
}

// As Lua's reader takes a numeral from `first`, its first digit: hexadecimal digits and points,
// an exponent mark with its sign ("e" in decimal, "p" after "0x"), and one letter touching the
// end, which makes the numeral one Lua refuses.
void LuaLexer::read_numeral(std::size_t first) {
  pos_ = first + 1;
  char mark = 'e';
  if (text_[first] == '0' && pos_ < text_.size() && (text_[pos_] == 'x' || text_[pos_] == 'X')) {
    ++pos_;
    mark = 'p';
  }
  while (pos_ < text_.size()) {
    const char d = text_[pos_];
    if (d == mark || d == mark - ('a' - 'A')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    } else if (lua_hex_digit(d) || d == '.') {
      ++pos_;
    } else {
      break;
    }
  }
  if (pos_ < text_.size() && lua_name_start(text_[pos_])) ++pos_;
}

LuaToken LuaLexer::next() {
  skip_white_space();
  LuaToken token;
  token.at = pos_;
  token.line = line_;
  token.line_start = !any_token_ || last_token_line_ < line_;
  if (pos_ >= text_.size()) {
    token.last_line = line_;
    return token;
  }
  const char c = text_[pos_];
  const char after = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
  std::size_t level = std::string_view::npos;
  if (c == '-' && after == '-') {
    token.kind = LuaKind::Comment;
    level = pos_ + 2 < text_.size() && text_[pos_ + 2] == '['
                ? long_bracket_level(pos_ + 2)
                : std::string_view::npos;
    if (level != std::string_view::npos) {
      pos_ += level + 4;
      close_long_bracket(level, token);
    } else {
      pos_ = std::min(text_.find_first_of("\r\n", pos_), text_.size());
    }
  } else if (c == '[' && (level = long_bracket_level(pos_)) != std::string_view::npos) {
    token.kind = LuaKind::LongString;
    pos_ += level + 2;
    close_long_bracket(level, token);
  } else if (c == '"' || c == '\'') {
    token.kind = LuaKind::String;
    close_quoted(token);
  } else if (lua_name_start(c)) {
    token.kind = LuaKind::Name;
    while (pos_ < text_.size() && lua_name_char(text_[pos_])) ++pos_;
  } else if (lua_digit(c) || (c == '.' && lua_digit(after))) {
    token.kind = LuaKind::Number;
    read_numeral(c == '.' ? pos_ + 1 : pos_);
  } else {
    token.kind = LuaKind::Symbol;
    std::size_t size = 1;
    if (static_cast<unsigned char>(c) >= 0x80) {
      size = utf8::decode(text_, pos_).len;
    } else {
      size = lua_symbol_size(c, after, pos_ + 2 < text_.size() ? text_[pos_ + 2] : '\0');
    }
    pos_ += size;
  }
  token.text = text_.substr(token.at, pos_ - token.at);
  token.last_line = line_;
  last_token_line_ = line_;
  any_token_ = true;
  return token;
}

}  // namespace obryn
