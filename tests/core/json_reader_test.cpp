/*
 * Exercises the JSON pull reader in two ways: parse_document around a callback that reads one
 * whole value and rejects anything after it, and a Reader driven step by step. An error's message
 * carries no position, while its text() adds " at line L column C". Typed reads report the kind
 * and value that stood where a type was expected. read_record accepts a record either as an object
 * keyed by field name or as a positional array.
 */
#include "core/json/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace obryn::json {
namespace {

// Reads one generic value and dumps it behind "ok ", or returns the positioned error text, so
// success and failure compare as one string.
std::string read_whole(std::string_view input) {
  auto r = parse_document(input, [](Reader& r) { return r.read_value(); });
  return r ? "ok " + r->dump() : r.error().text();
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(JsonReader, SyntaxTable) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {" {} \r\n\t", "ok {}"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83d\\ude00\"", "ok \"\xF0\x9F\x98\x80\""},
      {"\"\\u00e9\\/\"", "ok \"\xC3\xA9/\""},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1e-400", "ok 0.0"},
      // The value decides, not the exponent's sign: about 1e390, 1e-401 and -1e-391.
      {"1" + std::string(400, '0') + "e-10", "number out of range at line 1 column 405"},
      {"0." + std::string(400, '0') + "1", "ok 0.0"},
      {"-0." + std::string(400, '0') + "1e10", "ok -0.0"},
      {"18446744073709551616", "ok 1.8446744073709552e+19"},
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"{\"a\":1,\"a\":2}", "ok {\"a\":2}"},
  };
  // The input is streamed into the failure message so a failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(read_whole(c.input), c.expected) << "input: " << c.input;
  }
}

// The limit sits between 127 and 128 open brackets: 128 fails at the 128th '['.
TEST(JsonReader, DepthLimitCountsTheDocumentAndSkippedValues) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_whole(ok).substr(0, 2), "ok");
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_whole(deep), "recursion limit exceeded at line 1 column 128");

  // A skipped value nested too deep fails as well: the limit guards the reader, not the result.
  std::string skipped = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // Here the enclosing object adds one level, so 127 brackets inside it reach depth 128 and fail
  // even though the value is only skipped.
  Reader r(skipped);
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key());
  auto res = r.skip_value();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message, "recursion limit exceeded");
}

TEST(JsonReader, TypedReadsNameWhatStoodThere) {
  struct TypedCase {
    std::string input;
    std::string expected;
  };
  // Only the message is compared, so no position appears in these expectations.
  auto u32 = [](std::string_view in) {
    Reader r(in);
    auto v = r.read_u32();
    return v ? "ok " + std::to_string(*v) : v.error().message;
  };
  // An integer outside the u32 range is an "invalid value", while every other kind is an "invalid
  // type". 1.0 counts as floating point although it is whole, 1e3 is shown as 1000.0, and
  // 99999999999999999999, too large for an integer, is read as floating point.
  const std::vector<TypedCase> cases = {
      {"4294967295", "ok 4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"99999999999999999999", "invalid type: floating point `100000000000000000000.0`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected u32"},
      {"[7]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(u32(c.input), c.expected) << c.input;

  Reader s("false");
  EXPECT_EQ(s.read_string().error().message, "invalid type: boolean `false`, expected a string");
  Reader b("\"yes\"");
  EXPECT_EQ(b.read_bool().error().message, "invalid type: string \"yes\", expected a boolean");
  Reader a("3");
  EXPECT_EQ(a.begin_array().error().message, "invalid type: integer `3`, expected a sequence");
}

// A record with two fields, read in object or array form.
struct Pair {
  std::string name;
  std::uint32_t count = 0;
};

// read_record gets the record's name for messages and its field names in order, then calls the
// callback with the index of each field it meets. The callback reads that field's value from the
// same Reader and returns an error to stop the record.
Result<Pair> read_pair(std::string_view input) {
  return parse_document(input, [](Reader& r) -> Result<Pair> {
    Pair p;
    static constexpr std::array<std::string_view, 2> fields = {"name", "count"};
    auto res = read_record(r, "struct Pair", fields, [&](std::size_t i) -> Result<void> {
      if (i == 0) {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        p.name = *s;
      } else {
        auto n = r.read_u32();
        if (!n) return std::unexpected(n.error());
        p.count = *n;
      }
      return {};
    });
    if (!res) return std::unexpected(res.error());
    return p;
  });
}

TEST(JsonReader, RecordsInObjectAndArrayForm) {
  struct RecordCase {
    std::string input;
    std::string expected;  // "name/count" or the error text
  };
  // Unknown keys are skipped with their whole value, including "Name", which differs only in case.
  // An array gives fields by position and fails on an extra element. A wrong value fails at its
  // last character, as with null at column 12, before the repeated key is reached. A repeated key
  // fails at column 19, the colon after it.
  const std::vector<RecordCase> cases = {
      {R"({"name":"a","count":2})", "a/2"},
      {R"({"count":2,"Name":"skipped","extra":{"deep":[1,2]}})", "/2"},
      {R"(["a",2])", "a/2"},
      {R"(["a"])", "a/0"},
      {R"([])", "/0"},
      {R"(["a",2,3])", "trailing characters at line 1 column 7"},
      {R"(["a",2,])", "trailing comma at line 1 column 8"},
      {R"({"name":null,"name":"b"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 19"},
      {R"({"extra":[1,}, "name":"x"})", "expected value at line 1 column 13"},
      {R"("text")", "invalid type: string \"text\", expected struct Pair at line 1 column 6"},
      {R"(7)", "invalid type: integer `7`, expected struct Pair at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_pair(c.input);
    std::string got = r ? r->name + "/" + std::to_string(r->count) : r.error().text();
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(JsonReader, DuplicateFieldIsReportedBeforeItsValueIsRead) {
  // The repeated value is malformed; the duplicate is what is reported.
  auto r = read_pair(R"({"name":"a","name":tru})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `name`");
}

}  // namespace
}  // namespace obryn::json
