#include "core/util/ascii.hpp"

#include <gtest/gtest.h>

namespace obryn {
namespace {

TEST(AsciiTrim, EachCallerKeepsItsOwnBlanks) {
  const struct {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
  } cases[] = {
      {" \t\v\fa b\r\n", kAsciiSpace, "a b"},
      {"\v key \f", " \t\r\n", "\v key \f"},  // a narrower set leaves the other bytes alone
      {"\tkey\r\n", " \t", "key\r\n"},
      {" \t ", kAsciiSpace, ""},
      {"", kAsciiSpace, ""},
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_trim(c.text, c.blanks), c.trimmed) << c.text;
}

}  // namespace
}  // namespace obryn
