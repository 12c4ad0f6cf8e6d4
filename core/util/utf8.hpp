#pragma once
// Small UTF-8 helpers for reading Steam's text files. Invalid bytes never stop a scan:
// they decode as single non-space characters so a damaged file still reads as far as it can.
#include <cstddef>
#include <string_view>

namespace obryn::utf8 {

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 1;  // bytes taken; at least 1 so scans always advance
  bool valid = false;
};

// One step of a strict scan from `pos` (pos < s.size()): a whole valid sequence, or the
// longest start of one that the text holds before it breaks off (at least 1 byte; the
// "maximal subpart"), with `truncated` when it breaks off because the text ends.
struct Step {
  std::size_t len = 1;
  bool valid = false;
  bool truncated = false;
};
Step step(std::string_view s, std::size_t pos);

// Decodes the character starting at `pos` (pos < s.size()).
Decoded decode(std::string_view s, std::size_t pos);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view s);

// Drops White_Space characters from both ends.
std::string_view trim(std::string_view s);

// The mark a Windows editor may put at the start of a text file: not part of its first line.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace obryn::utf8
