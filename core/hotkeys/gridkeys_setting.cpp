#include "core/hotkeys/gridkeys_setting.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/lua_values.hpp"

namespace obryn {

namespace {

using key_refusal::kCode;
using key_refusal::kNameTwice;
using key_refusal::kNotLua;
using key_refusal::kTwice;
using key_refusal::kWorkedOutName;

constexpr std::array<std::string_view, 22> kKeywords = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto",
    "if",    "in",    "local", "nil", "not",   "or",     "repeat", "return", "then",  "true",
    "until", "while"};

constexpr std::array<std::string_view, 30> kSymbols = {
    "+", "-", "*", "/", "%",  "^",  "#",  "&",  "~",  "|", "<<", ">>", "//", "==", "~=",
    "<=", ">=", "<", ">", "=", "(", ")", "{", "}", "[", "]", "::", ";", ":",  ","};

bool keyword(std::string_view word) {
  for (std::string_view k : kKeywords) {
    if (k == word) return true;
  }
  return false;
}

bool constant(const LuaToken& t) {
  return t.kind == LuaKind::Name && (t.text == "true" || t.text == "false" || t.text == "nil");
}

// A word that stands for something only running Lua knows: a variable.
bool variable(const LuaToken& t) { return t.kind == LuaKind::Name && !keyword(t.text); }

bool known_symbol(std::string_view s) {
  if (s == "." || s == ".." || s == "...") return true;
  for (std::string_view k : kSymbols) {
    if (k == s) return true;
  }
  return false;
}

bool literal(const LuaToken& t) {
  return t.kind == LuaKind::Number || t.kind == LuaKind::String ||
         t.kind == LuaKind::LongString || constant(t);
}

// One table being read, or the file's top level.
struct Frame {
  bool in_braces = false;
  bool holds_gridkeys = false;
  unsigned values = 0;
  std::optional<GridkeysValue> last_value;
  std::set<std::string, std::less<>> names;  // of its fields
};

// What a token that follows a value makes of the file: more of an expression (an operator, an
// index, a call) is code Lua would have to run; anything else is not Lua.
std::string_view after_value(const LuaToken& t) {
  static constexpr std::array<std::string_view, 24> kMore = {
      "+", "-", "*", "/", "//", "%", "^", "..", "==", "~=", "<", "<=", ">", ">=", "&", "|",
      "~", "<<", ">>", ".", "[", ":", "(", "{"};
  if (t.kind == LuaKind::String || t.kind == LuaKind::LongString) return kCode;
  if (t.kind == LuaKind::Name && (t.text == "and" || t.text == "or")) return kCode;
  for (std::string_view m : kMore) {
    if (t.is(m)) return kCode;
  }
  return kNotLua;
}

// configuration.lua read as a settings file: assignments  name = value  at the top level, whose
// values are literals, tables of such fields, a negated number or another variable's name.
// What Lua would have to run beyond that (operators, calls, statements) is code, and what Lua
// would refuse is no Lua: either leaves the reading in doubt.
class Reader {
 public:
  explicit Reader(std::string_view text) {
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
        doubt(keyword(t.text) || t.is("(") || t.is("::") ? kCode : kNotLua);
        break;
      }
      if (!peek(1).is("=")) {
        doubt(after_value(peek(1)) == kCode || peek(1).is(",") ? kCode : kNotLua);
        break;
      }
      // Set at the top level, _ENV is where every later setting goes: not the game's table.
      if (t.text == "_ENV") {
        doubt(kCode);
        break;
      }
      if (!field(top, t.text)) break;
      // A statement ends where the next one starts.
      if (!at_end() && !peek().is(";") && !variable(peek())) {
        doubt(keyword(peek().text) ? kCode : after_value(peek()));
      }
    }
    close_table(top);
    return std::move(shape_);
  }

 private:
  const LuaToken& peek(std::size_t ahead = 0) const {
    return at_ + ahead < codes_.size() ? codes_[at_ + ahead] : end_;
  }
  bool at_end() const { return at_ >= codes_.size(); }

  void doubt(std::string_view why) {
    if (shape_.doubt.empty()) shape_.doubt = why;
  }

  // What makes Lua refuse the whole file wherever it stands.
  void check_token(const LuaToken& t) {
    if (!t.finished) doubt(kNotLua);
    if (t.kind == LuaKind::Number && !lua_number_value(t.text)) doubt(kNotLua);
    if ((t.kind == LuaKind::String || t.kind == LuaKind::LongString) && !lua_string_value(t)) {
      doubt(kNotLua);
    }
    if (t.kind == LuaKind::Symbol && !known_symbol(t.text)) doubt(kNotLua);
  }

  void close_table(const Frame& frame) {
    if (!frame.holds_gridkeys) return;
    if (shape_.gridkeys) doubt(kTwice);
    shape_.gridkeys = GridkeysSetting{frame.in_braces, frame.values, frame.last_value};
  }

  // A field named `name` of `frame`, `at_` on its key's last token, which the "=" follows.
  // False when the reading stops in doubt.
  bool field(Frame& frame, std::string_view name) {
    at_ += 2;  // the key's last token and the "="
    const std::size_t value_at = at_;
    if (!value()) return false;
    const LuaToken& value_token = codes_[value_at];
    const bool plain = at_ == value_at + 1 && literal(value_token);
    // Set again, a name leaves what it held first (a table, maybe the setting's) out of reach.
    // The setting's own fields count as Lua keeps them: the last one.
    if (!frame.names.emplace(name).second && name != "value" && name != "setting") {
      doubt(kNameTwice);
      return false;
    }
    if (name == "value") {
      ++frame.values;
      GridkeysValue v{value_token, plain};
      if (plain && value_token.kind == LuaKind::Number) {
        const auto number = lua_number_value(value_token.text);
        v.one = number && number->is_one();
      } else if (plain) {
        v.one = false;  // a text or a constant is never the number 1
      }
      frame.last_value = v;
    } else if (name == "setting") {
      // The table's last setting field is the one Lua keeps.
      if (!plain) {
        doubt(kWorkedOutName);
        return false;
      }
      const auto text = lua_string_value(value_token);
      frame.holds_gridkeys = text && *text == "gridkeys";
    }
    return true;
  }

  // One value, from `at_` on: a literal, a negated number, a variable's name or a table.
  bool value() {
    const LuaToken& t = peek();
    if (literal(t) || variable(t)) {
      ++at_;
    } else if (t.is("-") && peek(1).kind == LuaKind::Number) {
      at_ += 2;
    } else if (t.is("{")) {
      return table();
    } else {
      doubt(t.kind == LuaKind::End || t.is("}") || t.is(",") || t.is(";") || t.is(")") ||
                    t.is("]") || t.is("=")
                ? kNotLua
                : kCode);
      return false;
    }
    return true;
  }

  // A table from its "{" at `at_` to its "}".
  bool table() {
    // Lua itself refuses tables nested deeper than this in a setting ("C stack overflow"), and
    // the reading goes down one call a table: a file of nothing but braces must not use up the
    // stack.
    if (depth_ == kMaxDepth) {
      doubt(kNotLua);
      return false;
    }
    ++depth_;
    struct Leave {
      unsigned& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    Frame frame;
    frame.in_braces = true;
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
      } else if (t.is("[")) {
        ok = bracketed_field(frame);
      } else {
        ok = value();
      }
      if (!ok) return false;
      if (peek().is(",") || peek().is(";")) {
        ++at_;
      } else if (!peek().is("}")) {
        doubt(after_value(peek()));
        return false;
      }
    }
  }

  // A field whose key is in brackets: a text, a number or a boolean, and only those; the key
  // a text names counts as that name.
  bool bracketed_field(Frame& frame) {
    const LuaToken& key = peek(1);
    const bool simple = key.kind == LuaKind::String || key.kind == LuaKind::Number ||
                        key.text == "true" || key.text == "false";
    if (!simple || !peek(2).is("]") || !peek(3).is("=")) {
      doubt(key.text == "nil" || key.kind == LuaKind::End ? kNotLua : kCode);
      return false;
    }
    at_ += 2;  // "[" and the key, so that `at_` stands on "]"
    // A number or a boolean as a key may name a place an entry without a key also fills (the
    // first entry is [1]): which one Lua keeps is not worked out here.
    if (key.kind != LuaKind::String) {
      doubt(kNameTwice);
      return false;
    }
    const auto name = lua_string_value(key);
    return field(frame, name ? *name : std::string());
  }

  std::vector<LuaToken> codes_;
  LuaToken end_;
  std::size_t at_ = 0;
  static constexpr unsigned kMaxDepth = 196;
  unsigned depth_ = 0;
  ConfigurationShape shape_;
};

}  // namespace

ConfigurationShape read_configuration_shape(std::string_view configuration) {
  return Reader(configuration).read();
}

bool gridkeys_on(const ConfigurationShape& shape) {
  if (!shape.doubt.empty() || !shape.gridkeys || !shape.gridkeys->value) return false;
  return shape.gridkeys->value->one.value_or(false);
}

}  // namespace obryn
