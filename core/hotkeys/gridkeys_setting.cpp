#include "core/hotkeys/gridkeys_setting.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/hotkeys/lua_values.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace {

constexpr std::string_view kNotLua =
    "configuration.lua: the game cannot load it as it stands, so the launcher leaves it alone";
constexpr std::string_view kCode =
    "configuration.lua: it holds code beside its settings, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
constexpr std::string_view kWorkedOutName =
    "configuration.lua: a setting's name is not a plain text, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
constexpr std::string_view kNameTwice =
    "configuration.lua: a name is set twice in one table, so the launcher cannot tell the "
    "gridkeys setting for certain and leaves it alone";
constexpr std::string_view kTwice =
    "configuration.lua: gridkeys is set in more than one place, so the launcher leaves it alone";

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

// Where the reading stands in the text: the top level or one bracket of each kind open.
struct Frame {
  char bracket = 0;          // 0 for the top level, else "{", "(" or "["
  bool field_start = true;   // the next token opens a field (tables and the top level)
  bool holds_gridkeys = false;
  unsigned values = 0;
  std::set<std::string, std::less<>> names;  // of its fields
  std::optional<GridkeysValue> last_value;
};

// The value of a field, read from `ahead`, which stands just past the field's "=".
struct FieldValue {
  LuaToken token;
  bool plain = false;
  bool comment_inside = false;
  std::size_t comma = std::string_view::npos;
};

FieldValue field_value(LuaLexer ahead, bool in_braces) {
  FieldValue field;
  field.token = next_code(ahead, &field.comment_inside);
  bool comment_after = false;
  const LuaToken after = next_code(ahead, &comment_after);
  // A table's field ends at a separator or its brace; a statement at the top level at ";",
  // the next statement's name or the end.
  const bool field_ends = in_braces ? after.is(",") || after.is(";") || after.is("}")
                                    : after.kind == LuaKind::End || after.is(";") ||
                                          variable(after);
  field.plain = literal(field.token) && field.token.finished && field_ends;
  if (after.is(",") && !comment_after) field.comma = after.at;
  return field;
}

std::optional<bool> is_one(const FieldValue& field) {
  if (!field.plain) return std::nullopt;
  if (field.token.kind == LuaKind::Number) {
    const auto number = lua_number_value(field.token.text);
    return number && number->is_one();
  }
  return false;  // a text or a constant is never the number 1
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : lexer_(text, text.starts_with(utf8::byte_order_mark) ? utf8::byte_order_mark.size() : 0) {}

  ConfigurationShape read() {
    frames_.push_back(Frame{});
    for (LuaToken t = next_code(lexer_); t.kind != LuaKind::End; t = next_code(lexer_)) {
      check_token(t);
      step(t);
      before_ = t;
    }
    if (frames_.size() != 1 || top_ == Top::Equals || top_ == Top::Value || top_ == Top::Minus) {
      doubt(kNotLua);
    }
    close_table(frames_.front(), false);
    return std::move(shape_);
  }

 private:
  enum class Top { Statement, Equals, Value, Minus, AfterValue };

  void doubt(std::string_view why) {
    if (shape_.doubt.empty()) shape_.doubt = why;
  }

  // What makes Lua refuse the whole file, and the words that make code of it.
  void check_token(const LuaToken& t) {
    if (!t.finished) doubt(kNotLua);
    if (t.kind == LuaKind::Number && !lua_number_value(t.text)) doubt(kNotLua);
    if ((t.kind == LuaKind::String || t.kind == LuaKind::LongString) && !lua_string_value(t)) {
      doubt(kNotLua);
    }
    if (t.kind == LuaKind::Symbol && !known_symbol(t.text)) doubt(kNotLua);
    if (t.kind == LuaKind::Name && keyword(t.text) && !constant(t) && t.text != "and" &&
        t.text != "or" && t.text != "not") {
      doubt(kCode);
    }
    // A call: arguments right after a name or a closing bracket.
    const bool arguments = t.is("(") || t.is("{") || t.kind == LuaKind::String ||
                           t.kind == LuaKind::LongString;
    if (arguments && (variable(before_) || before_.is(")") || before_.is("]"))) doubt(kCode);
  }

  void close_table(Frame& frame, bool in_braces) {
    if (!frame.holds_gridkeys) return;
    if (shape_.gridkeys) doubt(kTwice);
    shape_.gridkeys = GridkeysSetting{in_braces, frame.values, frame.last_value};
  }

  // A field (or a top-level assignment) named `key`; `ahead` stands past its "=".
  void field(const LuaToken& key, std::string_view name, LuaLexer ahead, bool comment_before,
             bool bracketed) {
    Frame& frame = frames_.back();
    const bool in_braces = frame.bracket == '{';
    const FieldValue value = field_value(ahead, in_braces);
    // Set again, a name leaves what it held first (a table, maybe the setting's) out of reach.
    // The setting's own fields count as Lua keeps them: the last one.
    if (!frame.names.emplace(name).second && name != "value" && name != "setting") {
      doubt(kNameTwice);
    }
    if (name == "value") {
      ++frame.values;
      frame.last_value = GridkeysValue{key,         value.token, value.plain,
                                       comment_before || value.comment_inside || bracketed,
                                       value.comma, is_one(value)};
    } else if (name == "setting") {
      // The table's last setting field is the one Lua keeps.
      if (!value.plain) {
        doubt(kWorkedOutName);
        return;
      }
      const auto text = lua_string_value(value.token);
      frame.holds_gridkeys = text && *text == "gridkeys";
    }
  }

  // A field opens at `t`: a name, or a key in brackets, then "=".
  void open_field(const LuaToken& t) {
    LuaLexer ahead = lexer_;
    bool comment = false;
    if (variable(t)) {
      if (next_code(ahead, &comment).is("=")) field(t, t.text, ahead, comment, false);
      return;
    }
    if (!t.is("[")) return;
    const LuaToken key = next_code(ahead, &comment);
    const bool closed = next_code(ahead, &comment).is("]");
    if (!closed || !(literal(key) && key.kind != LuaKind::LongString && key.finished) ||
        !next_code(ahead, &comment).is("=")) {
      // A key Lua works out ("set" .. "ting") may be any name.
      if (closed && key.kind == LuaKind::Number) return;
      doubt(kCode);
      return;
    }
    if (key.kind != LuaKind::String) return;
    if (const auto name = lua_string_value(key)) field(t, *name, ahead, comment, true);
  }

  // The top level is a list of assignments  name = value  with a literal or a table as value.
  void top_level(const LuaToken& t) {
    if (top_ == Top::AfterValue) {
      if (t.is(";")) {
        top_ = Top::Statement;
        return;
      }
      if (!variable(t)) {
        doubt(kCode);
        return;
      }
      top_ = Top::Statement;
    }
    switch (top_) {
      case Top::Statement:
        if (t.is(";")) return;
        if (!variable(t)) {
          // A bracket or a label opens code; anything else opens no statement Lua knows.
          doubt(t.is("(") || t.is("::") ? kCode : kNotLua);
          return;
        }
        open_field(t);
        top_ = Top::Equals;
        return;
      case Top::Equals:
        if (!t.is("=")) doubt(kCode);
        top_ = Top::Value;
        return;
      case Top::Minus:
        if (t.kind != LuaKind::Number) doubt(kCode);
        top_ = Top::AfterValue;
        return;
      case Top::Value:
        if (t.is("-")) {
          top_ = Top::Minus;
          return;
        }
        // Another variable's value is no new table: it cannot hold a setting of its own.
        if (!literal(t) && !variable(t) && !t.is("{")) doubt(kCode);
        top_ = Top::AfterValue;
        return;
      case Top::AfterValue:
        return;
    }
  }

  void step(const LuaToken& t) {
    if (t.is("}") || t.is(")") || t.is("]")) {
      const char open = t.is("}") ? '{' : t.is(")") ? '(' : '[';
      if (frames_.size() < 2 || frames_.back().bracket != open) {
        doubt(kNotLua);
        return;
      }
      if (open == '{') {
        shape_.last_close = t;
        shape_.before_close = before_;
        close_table(frames_.back(), true);
      }
      frames_.pop_back();
      frames_.back().field_start = false;
      return;
    }
    Frame& frame = frames_.back();
    if (frame.bracket == 0) {
      top_level(t);
    } else if (frame.bracket == '{') {
      if (frame.field_start) open_field(t);
      frame.field_start = t.is(",") || t.is(";");
    }
    if (t.is("{") || t.is("(") || t.is("[")) frames_.push_back(Frame{t.text[0]});
  }

  LuaLexer lexer_;
  std::vector<Frame> frames_;
  Top top_ = Top::Statement;
  LuaToken before_;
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
