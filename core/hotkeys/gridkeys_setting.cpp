#include "core/hotkeys/gridkeys_setting.hpp"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/lua_syntax.hpp"
#include "core/hotkeys/lua_values.hpp"

namespace obryn {

namespace {

namespace why = key_refusal;

// Statements Lua runs, where a statement may start.
constexpr std::array<std::string_view, 10> kStatementWords = {
    "local", "function", "if", "while", "for", "do", "repeat", "return", "goto", "break"};

constexpr std::array<std::string_view, 30> kSymbols = {
    "+", "-", "*", "/", "%",  "^",  "#",  "&",  "~",  "|", "<<", ">>", "//", "==", "~=",
    "<=", ">=", "<", ">", "=", "(", ")", "{", "}", "[", "]", "::", ";", ":",  ","};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view k : list) {
    if (k == s) return true;
  }
  return false;
}

bool keyword(const LuaToken& t) { return t.kind == LuaKind::Name && lua_keyword(t.text); }

// A word that stands for something only running Lua knows: a variable.
bool variable(const LuaToken& t) { return t.kind == LuaKind::Name && !keyword(t); }

bool literal(const LuaToken& t) {
  return t.kind == LuaKind::Number || t.kind == LuaKind::String ||
         t.kind == LuaKind::LongString ||
         (t.kind == LuaKind::Name && (t.text == "true" || t.text == "false" || t.text == "nil"));
}

bool known_symbol(std::string_view s) {
  return s == "." || s == ".." || s == "..." || one_of(s, kSymbols);
}

// What may follow a variable to make more of it: an index, a method or a call.
bool suffix(const LuaToken& t) {
  return t.is(".") || t.is("[") || t.is(":") || t.is("(") || t.is("{") ||
         t.kind == LuaKind::String || t.kind == LuaKind::LongString;
}

// Lua stops at brackets nested this deep whatever they hold: every level of them is a level of
// its reading ("C stack overflow").
constexpr std::size_t kLuaMaxBrackets = 200;

// One table being read, or the file's top level.
struct Frame {
  bool in_braces = false;
  bool holds_gridkeys = false;
  std::optional<GridkeysValue> value;
  std::set<std::string, std::less<>> names;     // of its fields
  std::set<std::string, std::less<>> bindings;  // of those, the ones whose value is a key
  std::size_t id = 0;                           // tells one table from another
};

// configuration.lua read against the shapes the game writes (gridkeys_setting.hpp): the first
// step outside them ends the reading with its reason.
class Reader {
 public:
  // `keys`: a key file's shapes, where a binding is  name = "key"  and a name set again in one
  // table is read as Lua reads it, the later one counting (the parser does the same and the
  // writer changes each).
  Reader(std::string_view text, bool keys) : text_(text), keys_(keys) {
    // Only Lua's own white space: a file with another blank between its tokens is one the game
    // cannot load.
    LuaLexer lexer(text, lua_file_start(text), false);
    for (;;) {
      LuaToken token = lexer.next();
      check_token(token);  // a block comment left open too
      if (token.kind == LuaKind::Comment) continue;
      if (token.kind == LuaKind::End) {
        end_ = token;
        break;
      }
      codes_.push_back(token);
    }
    check_brackets();
  }

  ConfigurationShape read() {
    Frame top;
    while (shape_.doubt.empty() && !at_end()) {
      if (peek().is(";")) {
        ++at_;
        continue;
      }
      const LuaToken& t = peek();
      if (!variable(t)) {
        doubt(statement_start(t) ? why::kCode : why::kNotLua);
        break;
      }
      if (!peek(1).is("=")) {
        doubt(peek(1).is(",") || suffix(peek(1)) ? why::kCode : why::kNotLua);
        break;
      }
      // Set at the top level, _ENV is where every later setting goes: not the game's table.
      if (t.text == "_ENV") {
        doubt(why::kCode);
        break;
      }
      if (!field(top, t.text)) break;
      // A statement ends where the next one starts.
      const LuaToken& next = peek();
      // The key files' parser starts a binding only where a line's code starts or after a
      // separator, as the game writes them.
      if (keys_ && variable(next) && codes_[at_ - 1].last_line == next.line) {
        doubt(why::kKeysNotCertain);
        break;
      }
      if (at_end() || next.is(";") || variable(next)) continue;
      // "x = 1, y = 2" is no Lua: after a comma the values go on, and no value is set by "=".
      if (next.is(",") && ((variable(peek(1)) && peek(2).is("=")) || !expression_start(peek(1)))) {
        doubt(why::kNotLua);
      } else {
        doubt(lua_binary_operator(next) || next.is(",") || statement_start(next) ? why::kCode
                                                                              : why::kNotLua);
      }
    }
    close_table(top);
    judge_syntax();
    return std::move(shape_);
  }

 private:
  const LuaToken& peek(std::size_t ahead = 0) const {
    return at_ + ahead < codes_.size() ? codes_[at_ + ahead] : end_;
  }
  bool at_end() const { return at_ >= codes_.size(); }

  void doubt(std::string_view reason) {
    if (shape_.doubt.empty()) shape_.doubt = reason;
  }

  // Where the reading stopped, the whole of Lua's grammar tells whether the game can load the
  // file: a file it cannot load is never said to hold code, nor one it loads to be refused.
  // What Lua stops at before parsing (a token, brackets nested too deep) needs no second word.
  void judge_syntax() {
    const std::string_view reason = shape_.doubt;
    if (reason.empty() || reason == why::kNotLuaLongBracket || reason == why::kNotLuaQuoted ||
        reason == why::kNotLuaNumber || reason == why::kNotLuaCharacter ||
        reason == why::kNotLuaDeep) {
      return;
    }
    const bool refused = lua_syntax_refused(codes_, end_);
    if (lua_refuses(reason) && !refused) {
      shape_.doubt = why::kCode;
    } else if (!lua_refuses(reason) && refused) {
      shape_.doubt = why::kNotLua;
    }
  }

  static bool statement_start(const LuaToken& t) {
    return (t.kind == LuaKind::Name && one_of(t.text, kStatementWords)) || t.is("(") ||
           t.is("::");
  }

  // What makes Lua refuse the whole file wherever it stands.
  void check_token(const LuaToken& t) {
    const bool quoted = t.kind == LuaKind::String;
    if (!t.finished) doubt(quoted ? why::kNotLuaQuoted : why::kNotLuaLongBracket);
    if (quoted && !lua_string_value(t)) doubt(why::kNotLuaQuoted);
    if (t.kind == LuaKind::Number && !lua_number_value(t.text)) doubt(why::kNotLuaNumber);
    if (t.kind != LuaKind::Symbol) return;
    // "[=" that no second "[" follows is a long bracket Lua cannot read.
    if (t.is("[") && t.end() < text_.size() && text_[t.end()] == '=') {
      doubt(why::kNotLuaLongBracket);
    }
    if (!known_symbol(t.text)) doubt(why::kNotLuaCharacter);
  }

  // Brackets that do not pair up, or nest deeper than Lua reads.
  void check_brackets() {
    std::string open;
    for (const LuaToken& t : codes_) {
      if (t.is("{") || t.is("(") || t.is("[")) {
        open += t.text[0];
        if (open.size() >= kLuaMaxBrackets) doubt(why::kNotLuaDeep);
      } else if (t.is("}") || t.is(")") || t.is("]")) {
        const char wanted = t.text[0] == '}' ? '{' : t.text[0] == ')' ? '(' : '[';
        if (open.empty() || open.back() != wanted) {
          doubt(why::kNotLua);
          return;
        }
        open.pop_back();
      }
    }
    if (!open.empty()) doubt(why::kNotLua);
  }

  void close_table(const Frame& frame) {
    if (!frame.holds_gridkeys || keys_) return;
    if (shape_.gridkeys) doubt(why::kTwice);
    shape_.gridkeys = GridkeysSetting{frame.in_braces, frame.value};
  }

  // A field named `name` of `frame`, `at_` on its key's last token, which the "=" follows.
  // False when the reading stops.
  bool field(Frame& frame, std::string_view name) {
    // Set again, a name leaves what it held first (a table, maybe the setting's) out of reach.
    // A key file's binding set again is read as Lua reads it: the later key counts.
    const bool again = !frame.names.emplace(name).second;
    if (again && (!keys_ || !frame.bindings.contains(name))) {
      doubt(why::kNameTwice);
      return false;
    }
    at_ += 2;  // the key's last token and the "="
    const std::size_t value_at = at_;
    // The key files' parser reads everything inside the grid block as one place of its own.
    const bool enters_grid = keys_ && !in_grid_ && name.starts_with("grid_keys");
    in_grid_ = in_grid_ || enters_grid;
    const bool read = value(!frame.in_braces);
    if (enters_grid) in_grid_ = false;
    if (!read) return false;
    const LuaToken& value_token = codes_[value_at];
    if (keys_) {
      const bool binding = value_token.kind == LuaKind::String && value_token.text[0] == '"';
      if (!key_field(name, value_token) || (again && !binding)) {
        doubt(again ? why::kNameTwice : why::kKeysNotCertain);
        return false;
      }
      if (binding && !binding_once(name, frame, value_token)) {
        doubt(why::kKeysNotCertain);
        return false;
      }
      if (binding) frame.bindings.emplace(name);
    }
    const bool plain = at_ == value_at + 1 && literal(value_token);
    if (name == "value") {
      GridkeysValue v{value_token, plain, false};
      if (value_token.kind == LuaKind::Number) {
        const auto number = lua_number_value(value_token.text);
        v.one = plain && number && number->is_one();
      } else if (value_token.is("-")) {
        const auto number = lua_number_value(codes_[value_at + 1].text);
        v.one = number && number->negated().is_one();
      }
      frame.value = v;
    } else if (name == "setting") {
      const auto text = plain ? lua_string_value(value_token) : std::nullopt;
      frame.holds_gridkeys = text && *text == "gridkeys";
    }
    return true;
  }

  // The parser knows a binding by its name within its place (the grid block or the rest), not by
  // its table, and keeps a key's text as written: a name bound in two tables of one place, or a
  // key whose text Lua reads otherwise (an escape other than the game's own "\\" for the
  // backslash key), is not read as Lua reads it.
  bool binding_once(std::string_view name, const Frame& frame, const LuaToken& value) {
    for (std::size_t i = value.text.find('\\'); i != std::string_view::npos; i = value.text.find('\\', i + 2))
      if (i + 1 >= value.text.size() || value.text[i + 1] != '\\') return false;
    const auto [at, fresh] = binding_tables_[in_grid_ ? 1 : 0].emplace(std::string(name), frame.id);
    return fresh || at->second == frame.id;
  }

  // A named field of a key file the parser reads as Lua does: a text only in double quotes (the
  // parser's bindings), the grid block only as a table.
  static bool key_field(std::string_view name, const LuaToken& value) {
    if (name.starts_with("grid_keys")) return value.is("{");
    if (value.kind == LuaKind::LongString) return false;
    return value.kind != LuaKind::String || value.text[0] == '"';
  }

  static bool expression_start(const LuaToken& t) {
    return literal(t) || variable(t) || t.is("{") || t.is("(") || t.is("-") || t.is("#") ||
           t.is("~") || t.is("...") ||
           (t.kind == LuaKind::Name && (t.text == "function" || t.text == "not"));
  }

  // One value, from `at_` on: a literal, a negated number or a table; `top` for an assignment's,
  // after which a new statement may start.
  bool value(bool top) {
    const LuaToken& t = peek();
    if (literal(t)) {
      ++at_;
    } else if (t.is("-") && peek(1).kind == LuaKind::Number) {
      at_ += 2;
    } else if (t.is("{")) {
      return table();
    } else if (variable(t)) {
      const LuaToken& next = peek(1);
      if (lua_binary_operator(next) || suffix(next)) {
        doubt(why::kCode);
      } else if (top || next.is(",") || next.is(";") || next.is("}")) {
        doubt(why::kValueByName);
      } else {
        doubt(why::kNotLuaField);
      }
      return false;
    } else {
      // The start of an expression Lua works out, or no value at all.
      doubt(expression_start(t) ? why::kCode : why::kNotLua);
      return false;
    }
    // More of an expression after it is code; after a literal or a table nothing else is Lua.
    if (lua_binary_operator(peek())) {
      doubt(why::kCode);
      return false;
    }
    return true;
  }

  // A table from its "{" at `at_` to its "}".
  bool table() {
    if (depth_ == kSettingsMaxNesting) {
      doubt(why::kTooDeep);
      return false;
    }
    ++depth_;
    struct Leave {
      unsigned& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    Frame frame;
    frame.in_braces = true;
    frame.id = ++tables_;
    ++at_;
    for (;;) {
      const LuaToken& t = peek();
      if (t.is("}")) {
        shape_.last_close = t;
        shape_.before_close = at_ > 0 ? codes_[at_ - 1] : LuaToken{};
        ++at_;
        close_table(frame);
        return true;
      }
      bool ok = true;
      if (variable(t) && peek(1).is("=")) {
        ok = field(frame, t.text);
      } else if (keyword(t) && peek(1).is("=")) {
        doubt(why::kNotLuaField);  // a reserved word is no field's name
        return false;
      } else if (t.is("[")) {
        ok = bracketed_field(frame);
      } else {
        ok = value(false);
      }
      if (!ok) return false;
      if (peek().is(",") || peek().is(";")) {
        ++at_;
      } else if (!peek().is("}")) {
        doubt(why::kNotLuaField);
        return false;
      }
    }
  }

  // A field whose key is in brackets: a text counts as that name. A number or a boolean as a
  // key may name a place an entry without a key also fills (the first entry is [1]): which one
  // Lua keeps is not worked out here.
  bool bracketed_field(Frame& frame) {
    const LuaToken& key = peek(1);
    // The key files' parser reads names alone.
    if (keys_) {
      doubt(why::kKeysNotCertain);
      return false;
    }
    if (!peek(2).is("]") || !peek(3).is("=") || !literal(key) || key.text == "nil") {
      doubt(why::kCode);
      return false;
    }
    if (key.kind != LuaKind::String && key.kind != LuaKind::LongString) {
      doubt(why::kNameTwice);
      return false;
    }
    at_ += 2;  // "[" and the key, so that `at_` stands on "]"
    return field(frame, *lua_string_value(key));
  }

  std::string_view text_;
  bool keys_;
  std::vector<LuaToken> codes_;
  LuaToken end_;
  std::size_t at_ = 0;
  unsigned depth_ = 0;
  bool in_grid_ = false;
  std::size_t tables_ = 0;
  std::map<std::string, std::size_t, std::less<>> binding_tables_[2];  // outside / inside the grid block
  ConfigurationShape shape_;
};

}  // namespace

ConfigurationShape read_configuration_shape(std::string_view configuration) {
  return Reader(configuration, false).read();
}

bool lua_refuses(std::string_view reason) {
  return reason == why::kNotLua || reason == why::kNotLuaLongBracket ||
         reason == why::kNotLuaQuoted || reason == why::kNotLuaNumber ||
         reason == why::kNotLuaCharacter || reason == why::kNotLuaField ||
         reason == why::kNotLuaDeep;
}

std::string_view key_file_doubt(std::string_view text) {
  const std::string_view reason = Reader(text, true).read().doubt;
  if (reason.empty() || lua_refuses(reason)) return {};
  if (reason == why::kCode) return why::kKeysCode;
  if (reason == why::kValueByName) return why::kKeysValueByName;
  if (reason == why::kNameTwice) return why::kKeysNameTwice;
  if (reason == why::kTooDeep) return why::kKeysTooDeep;
  return why::kKeysNotCertain;
}

bool gridkeys_on(const ConfigurationShape& shape) {
  if (!shape.doubt.empty() || !shape.gridkeys || !shape.gridkeys->value) return false;
  return shape.gridkeys->value->one;
}

}  // namespace obryn
