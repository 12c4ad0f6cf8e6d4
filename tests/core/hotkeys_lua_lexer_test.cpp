/*
 * Tests `LuaLexer` and `lua_number_value`. `tokens_of` drives the lexer from a start offset until
 * an End token and renders each token as one compact string, so each row lists its expected tokens
 * as plain text. It also checks that every token's text is the exact slice of the input at its
 * offset. The rows cover names, numerals, multi-character symbols, comments, quoted and long
 * strings, tokens left open, every line-end form and `\z`. The second test checks numeric values
 * and the integer flag, including overflow to infinity and underflow to zero.
 */
#include "core/hotkeys/lua_lexer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/hotkeys/lua_values.hpp"

namespace obryn {
namespace {

// One text per token: kind, "!" when left open, its bytes, "@" offset, "L" line (and last line
// when it spans lines), "^" when it opens its line.
std::vector<std::string> tokens_of(std::string_view text, std::size_t from = 0) {
  // Indexed by `static_cast<int>(kind)`, so this order must match `LuaKind`'s enumerators, with
  // End first.
  static constexpr const char* kKinds[] = {"End", "N", "Num", "S", "LS", "C", "Sym"};
  std::vector<std::string> out;
  LuaLexer lexer(text, from);
  // End is never rendered: the loop stops on it, so an empty text yields an empty list.
  for (LuaToken t = lexer.next(); t.kind != LuaKind::End; t = lexer.next()) {
    std::string line = "L" + std::to_string(t.line);
    if (t.last_line != t.line) line += "-" + std::to_string(t.last_line);
    // "!" marks an unfinished token: an unclosed quote gives "S!" ending at its line, and lexing
    // resumes on the next line.
    out.push_back(std::string(kKinds[static_cast<int>(t.kind)]) + (t.finished ? " " : "! ") +
                  std::string(t.text) + " @" + std::to_string(t.at) + " " + line +
                  (t.line_start ? "^" : ""));
    // Checked for every token, so the offset and the text view must agree even when lexing starts
    // past a byte-order mark.
    EXPECT_EQ(text.substr(t.at, t.text.size()), t.text);
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(LuaLexer, CutsTextIntoTokensWithTheirPlaces) {
  struct Row {
    const char* what;
    std::string text;
    Tokens tokens;
  };
  const std::vector<Row> rows = {
      {"a binding", "\tattack = \"A\",",
       {"N attack @1 L0^", "Sym = @8 L0", "S \"A\" @10 L0", "Sym , @13 L0"}},
      {"whole words and numbers", "max_value value _x9 9x 1e+5 0x1F .5",
       {"N max_value @0 L0^", "N value @10 L0", "N _x9 @16 L0", "Num 9x @20 L0",
        "Num 1e+5 @23 L0", "Num 0x1F @28 L0", "Num .5 @33 L0"}},
      // An exponent's sign only after the mark of its base; hexadecimal digits in any numeral.
      {"numerals as Lua's reader takes them", "0x1e+5 0x.8p-1 1e5x 3..2 0xAp+1",
       {"Num 0x1e @0 L0^", "Sym + @4 L0", "Num 5 @5 L0", "Num 0x.8p-1 @7 L0", "Num 1e5x @15 L0",
        "Num 3..2 @20 L0", "Num 0xAp+1 @25 L0"}},
      {"symbols of more than one character", "a==b~=c...d..e.f=g",
       {"N a @0 L0^", "Sym == @1 L0", "N b @3 L0", "Sym ~= @4 L0", "N c @6 L0",
        "Sym ... @7 L0", "N d @10 L0", "Sym .. @11 L0", "N e @13 L0", "Sym . @14 L0",
        "N f @15 L0", "Sym = @16 L0", "N g @17 L0"}},
      {"a comment to its line's end, before a carriage return", "x -- { y\r\nz -- a\rb",
       {"N x @0 L0^", "C -- { y @2 L0", "N z @10 L1^", "C -- a @12 L1", "N b @17 L2^"}},
      {"block comments of any level", "--[==[ a ]] } ]==] x --[[\n]] y",
       {"C --[==[ a ]] } ]==] @0 L0^", "N x @19 L0", "C --[[\n]] @21 L0-1", "N y @29 L1"}},
      {"a dash and bracket that open no block comment", "--[x\ny --[=x",
       {"C --[x @0 L0^", "N y @5 L1^", "C --[=x @7 L1"}},
      {"escaped quotes and backslashes", "\"a\\\"b\" 'c\\'d' \"e\\\\\" f",
       {"S \"a\\\"b\" @0 L0^", "S 'c\\'d' @7 L0", "S \"e\\\\\" @14 L0", "N f @20 L0"}},
      {"the other quote inside a quoted text", "'say \"hi\"' \"it's\"",
       {"S 'say \"hi\"' @0 L0^", "S \"it's\" @11 L0"}},
      {"an escaped line feed continues the text", "\"a\\\nb\" c",
       {"S \"a\\\nb\" @0 L0-1^", "N c @7 L1"}},
      {"a quoted text left open ends at its line", "a = \"open, }\nb = 'x\\'\r\nc",
       {"N a @0 L0^", "Sym = @2 L0", "S! \"open, } @4 L0", "N b @13 L1^", "Sym = @15 L1",
        "S! 'x\\' @17 L1", "N c @23 L2^"}},
      {"a carriage return of its own ends a quoted text too", "a = \"x\ry",
       {"N a @0 L0^", "Sym = @2 L0", "S! \"x @4 L0", "N y @7 L1^"}},
      {"every line end Lua knows counts one line", "a\rb\r\nc\n\rd\n\ne",
       {"N a @0 L0^", "N b @2 L1^", "N c @5 L2^", "N d @8 L3^", "N e @11 L5^"}},
      {"\\z passes over the white space after it, line ends included",
       "n = \"x\\z\r\n  \n\ta = \", y = \"B\"",
       {"N n @0 L0^", "Sym = @2 L0", "S \"x\\z\r\n  \n\ta = \" @4 L0-2", "Sym , @19 L2",
        "N y @21 L2", "Sym = @23 L2", "S \"B\" @25 L2"}},
      {"an escaped line end of either order", "\"a\\\n\rb\" c",
       {"S \"a\\\n\rb\" @0 L0-1^", "N c @8 L1"}},
      {"long strings of any level", "[[a]] [=[ ]] ]=] [==[\n]==]",
       {"LS [[a]] @0 L0^", "LS [=[ ]] ]=] @6 L0", "LS [==[\n]==] @17 L0-1"}},
      {"a bracket that opens no long string", "t[=x] t[1]",
       {"N t @0 L0^", "Sym [ @1 L0", "Sym = @2 L0", "N x @3 L0", "Sym ] @4 L0", "N t @6 L0",
        "Sym [ @7 L0", "Num 1 @8 L0", "Sym ] @9 L0"}},
      {"a long bracket left open runs to the end", "x [[ a\n} --[==[ b ]=]",
       {"N x @0 L0^", "LS! [[ a\n} --[==[ b ]=] @2 L0-1"}},
      {"a block comment left open runs to the end", "--[[ a\n}", {"C! --[[ a\n} @0 L0-1^"}},
      {"Unicode white space is white space, other characters are symbols",
       "\xC2\xA0x \xC3\xA9y",
       {"N x @2 L0^", "Sym \xC3\xA9 @4 L0", "N y @6 L0"}},
      {"after a token that ends on it, a line is not opened", "--[[\n]] a\n  b",
       {"C --[[\n]] @0 L0-1^", "N a @8 L1", "N b @12 L2^"}},
  };
  for (const Row& row : rows) EXPECT_EQ(tokens_of(row.text), row.tokens) << row.what;
  // Offsets count from the text's start when lexing starts past a byte-order mark.
  EXPECT_EQ(tokens_of("\xEF\xBB\xBFx", 3), (Tokens{"N x @3 L0^"}));
}

// Numerals as Lua reads them: past the double range a float is infinity, below it zero, and
// what Lua calls malformed has no value.
TEST(LuaValues, NumbersAsLuaReadsThem) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* numeral;
    std::optional<double> value;  // none: malformed
    bool integer = false;
  };
  // Rows default to `integer` false. 18446744073709551616 is 2^64, past the 64-bit integer range,
  // so it reads as a float. "1e400" overflows to infinity and "1e-400" underflows to 0.
  const Row rows[] = {
      {"1", 1, true},          {"0x10", 16, true},      {"1e400", kInf},     {"1E+400", kInf},
      {"0x1p99999", kInf},     {"1e-400", 0},           {"3.", 3},           {".5", 0.5},
      {"0x.8p1", 1},           {"18446744073709551616", 18446744073709551616.0},
      {"1e", std::nullopt},    {"1.2.3", std::nullopt}, {"0x", std::nullopt}, {"0x.p1", std::nullopt},
      {"1e+", std::nullopt},   {"3x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.numeral);
    const auto number = lua_number_value(row.numeral);
    // Presence is checked first, and `ASSERT` ends the row before a missing value could be
    // dereferenced.
    ASSERT_EQ(number.has_value(), row.value.has_value());
    if (!number) continue;
    EXPECT_EQ(number->integer, row.integer);
    // Compares through the field the integer flag selects: `i` for integers, `f` otherwise, so
    // "0x10" compares as 16.
    EXPECT_EQ(number->integer ? static_cast<double>(number->i) : number->f, *row.value);
  }
}

}  // namespace
}  // namespace obryn
