/*
 * Checks two things. shown_text escapes control characters, bytes that are not valid UTF-8,
 * backslashes, and Unicode line, paragraph and bidirectional controls, while keeping other valid
 * text, including non-ASCII letters. first_few joins at most three messages with "; " and appends
 * a count of the rest.
 */
#include "core/util/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obryn {
namespace {

TEST(ShownText, ControlCharactersAndBrokenBytesAreEscapedTheRestKept) {
  struct Row {
    std::string text;
    std::string shown;
  };
  for (const auto& row : std::vector<Row>{
           {"Obryn_DLLs/Тюнинг é.dll", "Obryn_DLLs/Тюнинг é.dll"},
           {"a\nb\rc\td", "a\\nb\\rc\\td"},
           {std::string("nul\0bell\x07" "del\x7f", 13), "nul\\x00bell\\x07del\\x7f"},
           {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
           {"cut \xd0", "cut \\xd0"},
           {"back\\slash", "back\\\\slash"},
           {"a\\nb", "a\\\\nb"},
           {"next\u0085line", "next\\u0085line"},
           {"c1 \u0080 \u009f", "c1 \\u0080 \\u009f"},
           {"line\u2028para\u2029", "line\\u2028para\\u2029"},
           {"bidi \u202atxt\u202e", "bidi \\u202atxt\\u202e"},
           {"isolate \u2066\u2067\u2068\u2069", "isolate \\u2066\\u2067\\u2068\\u2069"},
           {"kept \u00a0\u200f\u2027\u202f\u2065", "kept \u00a0\u200f\u2027\u202f\u2065"},
       })
    EXPECT_EQ(shown_text(row.text), row.shown) << row.shown;
}

TEST(ShownText, AFailureListNamesTheFirstFewAndCountsTheRest) {
  EXPECT_EQ(first_few({}), "");
  EXPECT_EQ(first_few({"a", "b", "c"}), "a; b; c");
  EXPECT_EQ(first_few({"a", "b", "c", "d", "e"}), "a; b; c (and 2 more)");
  // Only the length is compared: the output keeps three messages, and the count is 80091 - 3 =
  // 80088.
  EXPECT_EQ(first_few(std::vector<std::string>(80091, "x: cannot be moved aside")).size(),
            std::string("x: cannot be moved aside; x: cannot be moved aside; x: cannot be moved aside (and 80088 more)")
                .size());
}

}  // namespace
}  // namespace obryn
