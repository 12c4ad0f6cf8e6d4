/*
 * Checks whether a list of Lua code tokens would be refused by Lua's parser, using a
 * recursive-descent reading of Lua's grammar that builds nothing. Parser walks the vector with a
 * cursor `at_`, and any lookahead past the end sees the caller's `end` token. Every rule that
 * meets a token it cannot take throws Refused. Each statement, expression, right-hand operand and
 * table raises a shared depth count, and passing kMaxDepth throws GiveUp. lua_syntax_refused turns
 * those two outcomes into true and false.
 */
#include "core/hotkeys/lua_syntax.hpp"

#include <array>
#include <string_view>

namespace obryn {

namespace {

// Caught only in lua_syntax_refused, which then reports the text as refused.
struct Refused {};  // Lua stops here
// Caught in lua_syntax_refused, which then returns false: text nested this deep is not called
// refused.
struct GiveUp {};   // nested too deep to judge

// "~" here is binary exclusive or; the unary "~" is taken in operand. lua_binary_operator tests
// "and" and "or" as names before this list is consulted.
constexpr std::array<std::string_view, 21> kBinaryOperators = {
    "+", "-", "*", "/", "//", "%", "^", "..", "==", "~=", "<", "<=", ">", ">=", "&", "|",
    "~", "<<", ">>", "and", "or"};

constexpr std::array<std::string_view, 22> kReservedWords = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto",
    "if",    "in",    "local", "nil", "not",   "or",     "repeat", "return", "then",  "true",
    "until", "while"};

template <std::size_t N>
bool listed(std::string_view s, const std::array<std::string_view, N>& list) {
  for (std::string_view k : list) {
    if (k == s) return true;
  }
  return false;
}

// Deeper than this the reading stops judging: Lua's own limit (200 levels of its C stack) is
// near, and where exactly it falls depends on more than the nesting.
constexpr int kMaxDepth = 150;

class Parser {
 public:
  // Holds references only, so `codes` and `end` must outlive the parser; lua_syntax_refused uses
  // it as a temporary within one expression.
  Parser(const std::vector<LuaToken>& codes, const LuaToken& end) : codes_(codes), end_(end) {}

  void chunk() {
    block();
    if (!at_end()) throw Refused{};
  }

 private:
  enum class Kind { Var, Call, Other };

  // Past the last code token this returns `end_`, so rules can look one or two tokens ahead
  // without a range check.
  const LuaToken& peek(std::size_t ahead = 0) const {
    return at_ + ahead < codes_.size() ? codes_[at_ + ahead] : end_;
  }
  bool at_end() const { return at_ >= codes_.size(); }
  void next() { ++at_; }

  bool word(std::string_view w, std::size_t ahead = 0) const {
    const LuaToken& t = peek(ahead);
    return t.kind == LuaKind::Name && t.text == w;
  }
  bool symbol(std::string_view s) const { return peek().is(s); }
  bool name() const { return peek().kind == LuaKind::Name && !lua_keyword(peek().text); }
  bool text() const { return peek().kind == LuaKind::String || peek().kind == LuaKind::LongString; }

  void expect_word(std::string_view w) {
    if (!word(w)) throw Refused{};
    next();
  }
  void expect_symbol(std::string_view s) {
    if (!symbol(s)) throw Refused{};
    next();
  }
  void expect_name() {
    if (!name()) throw Refused{};
    next();
  }

  // Counts nesting for as long as a rule runs. Throwing from the constructor abandons the whole
  // parse, so the count left behind is never read again.
  struct Level {
    explicit Level(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth) throw GiveUp{};
    }
    ~Level() { --depth_; }
    int& depth_;
  };

  bool block_follow() const {
    return at_end() || word("else") || word("elseif") || word("end") || word("until");
  }

  // A block ends at the text's end or at a word that closes it. The caller checks that the right
  // word follows.
  void block() {
    while (!block_follow()) {
      if (word("return")) {
        next();
        if (!block_follow() && !symbol(";")) expression_list();
        if (symbol(";")) next();
        // A return ends its block. In the top chunk, "return 1 x = 2" stops at x, and chunk then
        // throws Refused because tokens are left.
        return;  // whoever opened the block looks for what must follow it
      }
      statement();
    }
  }

  void statement() {
    Level level(depth_);
    if (symbol(";")) {
      next();
    } else if (word("if")) {
      next();
      condition_then_block("then");
      while (word("elseif")) {
        next();
        condition_then_block("then");
      }
      if (word("else")) {
        next();
        block();
      }
      expect_word("end");
    } else if (word("while")) {
      next();
      condition_then_block("do");
      expect_word("end");
    } else if (word("do")) {
      next();
      block();
      expect_word("end");
    } else if (word("for")) {
      next();
      for_statement();
    } else if (word("repeat")) {
      next();
      block();
      expect_word("until");
      expression();
    } else if (word("function")) {
      next();
      expect_name();
      // Takes dotted names with an optional method part, as in "function a.b.c:m(...)".
      while (symbol(".")) {
        next();
        expect_name();
      }
      if (symbol(":")) {
        next();
        expect_name();
      }
      function_body();
    } else if (word("local")) {
      next();
      local_statement();
    } else if (symbol("::")) {
      next();
      expect_name();
      expect_symbol("::");
    } else if (word("break")) {
      next();
    } else if (word("goto")) {
      next();
      expect_name();
    } else {
      expression_statement();
    }
  }

  void condition_then_block(std::string_view word_after) {
    expression();
    expect_word(word_after);
    block();
  }

  void for_statement() {
    expect_name();
    if (symbol("=")) {
      next();
      expression();
      expect_symbol(",");
      expression();
      if (symbol(",")) {
        next();
        expression();
      }
    } else {
      while (symbol(",")) {
        next();
        expect_name();
      }
      expect_word("in");
      expression_list();
    }
    expect_word("do");
    block();
    expect_word("end");
  }

  void local_statement() {
    if (word("function")) {
      next();
      expect_name();
      function_body();
      return;
    }
    // Each name may carry one attribute, as in "local x <const>, y = 1".
    for (;;) {
      expect_name();
      if (symbol("<")) {
        next();
        expect_name();
        expect_symbol(">");
      }
      if (!symbol(",")) break;
      next();
    }
    if (symbol("=")) {
      next();
      expression_list();
    }
  }

  // Only variables may be assigned and only calls stand alone. "a.b, c[1] = 1, 2" passes; a lone
  // "a" is Var, not Call, and "f() = 1" has a Call target, so both are refused.
  void expression_statement() {
    Kind kind = suffixed_expression();
    if (symbol("=") || symbol(",")) {
      for (;;) {
        if (kind != Kind::Var) throw Refused{};
        if (!symbol(",")) break;
        next();
        kind = suffixed_expression();
      }
      expect_symbol("=");
      expression_list();
    } else if (kind != Kind::Call) {
      throw Refused{};
    }
  }

  // The kind is that of the last suffix. "f().x" ends as Var and can be assigned; "(a)" with no
  // suffix stays Other and cannot stand alone.
  Kind suffixed_expression() {
    Kind kind = Kind::Other;
    if (name()) {
      next();
      kind = Kind::Var;
    } else if (symbol("(")) {
      next();
      expression();
      expect_symbol(")");
    } else {
      throw Refused{};
    }
    for (;;) {
      if (symbol(".")) {
        next();
        expect_name();
        kind = Kind::Var;
      } else if (symbol("[")) {
        next();
        expression();
        expect_symbol("]");
        kind = Kind::Var;
      } else if (symbol(":")) {
        next();
        expect_name();
        arguments();
        kind = Kind::Call;
      } else if (symbol("(") || symbol("{") || text()) {
        arguments();
        kind = Kind::Call;
      } else {
        return kind;
      }
    }
  }

  void arguments() {
    if (text()) {
      next();
    } else if (symbol("{")) {
      table();
    } else {
      expect_symbol("(");
      if (!symbol(")")) expression_list();
      expect_symbol(")");
    }
  }

  void expression_list() {
    expression();
    while (symbol(",")) {
      next();
      expression();
    }
  }

  // Operators are not ranked, because precedence changes no verdict of acceptance. Only nesting
  // depth is counted here.
  void expression() {
    Level level(depth_);
    operand();
    while (lua_binary_operator(peek())) {
      next();
      Level right(depth_);
      operand();
    }
  }

  // A value with its unary operators (whose reach does not matter to the syntax).
  void operand() {
    // A unary operator takes a whole expression after it. "-a + b" therefore reads as one operand,
    // which accepts the same texts.
    if (word("not") || symbol("-") || symbol("#") || symbol("~")) {
      next();
      expression();
    } else {
      simple_expression();
    }
  }

  void simple_expression() {
    const LuaToken& t = peek();
    if (t.kind == LuaKind::Number || text() || word("nil") || word("true") || word("false") ||
        symbol("...")) {
      next();
    } else if (symbol("{")) {
      table();
    } else if (word("function")) {
      next();
      function_body();
    } else {
      suffixed_expression();
    }
  }

  void function_body() {
    expect_symbol("(");
    if (!symbol(")")) {
      for (;;) {
        if (symbol("...")) {
          next();
          break;
        }
        expect_name();
        if (!symbol(",")) break;
        next();
      }
    }
    expect_symbol(")");
    block();
    expect_word("end");
  }

  // Fields are "name = e", "[e] = e" or a bare expression. Either "," or ";" separates them, and a
  // trailing one is allowed, as in "{a=1, [2]=3; 4,}". A field with no separator must be followed
  // by "}".
  void table() {
    Level level(depth_);
    expect_symbol("{");
    while (!symbol("}")) {
      if (name() && peek(1).is("=")) {
        next();
        next();
        expression();
      } else if (symbol("[")) {
        next();
        expression();
        expect_symbol("]");
        expect_symbol("=");
        expression();
      } else {
        expression();
      }
      if (symbol(",") || symbol(";")) {
        next();
      } else {
        break;
      }
    }
    expect_symbol("}");
  }

  const std::vector<LuaToken>& codes_;
  const LuaToken& end_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

// name() uses this test, so a reserved word is never taken as a variable or field name.
bool lua_keyword(std::string_view word) { return listed(word, kReservedWords); }

bool lua_binary_operator(const LuaToken& token) {
  if (token.kind == LuaKind::Name) return token.text == "and" || token.text == "or";
  return token.kind == LuaKind::Symbol && listed(token.text, kBinaryOperators);
}

// Returns true only when Lua would stop somewhere in the tokens. Text that parses, or that nests
// too deep to judge, gives false.
bool lua_syntax_refused(const std::vector<LuaToken>& codes, const LuaToken& end) {
  try {
    Parser(codes, end).chunk();
  } catch (const Refused&) {
    return true;
  } catch (const GiveUp&) {
    return false;
  }
  return false;
}

}  // namespace obryn
