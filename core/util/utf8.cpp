/*
 * Checks and decodes UTF-8 one character at a time. step measures and checks a single sequence,
 * decode builds a code point only when step accepts it, and valid and trim are built on decode.
 * The third Step field is set only when the text ends inside a sequence.
 */
#include "core/util/utf8.hpp"

namespace obryn::utf8 {

Step step(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {1, true, false};
  std::size_t width = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // The bytes 0x80 to 0xC1 and 0xF5 to 0xFF never lead a sequence: they are continuation bytes,
    // overlong two-byte leads, or leads past U+10FFFF.
    return {1, false, false};
  }
  for (std::size_t i = 1; i < width; ++i) {
    // The length returned covers only the bytes present, so the caller steps past all of them.
    if (pos + i >= s.size()) return {i, false, true};
    const unsigned char b = byte(pos + i);
    // After 0xE0 the second byte must be at least 0xA0, so E0 80 80 (an overlong U+0000) is
    // refused with length 1.
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false, false};
  }
  return {width, true, false};
}

Decoded decode(std::string_view s, std::size_t pos) {
  const Step st = step(s, pos);
  if (!st.valid) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Masks the payload bits of the lead byte, indexed by length: C3 A9 gives (0xC3 & 0x1F) << 6 |
  // 0x29, which is U+00E9.
  static constexpr unsigned char kLead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(pos) & kLead[st.len];
  for (std::size_t i = 1; i < st.len; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  return {cp, st.len, true};
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A is the run of fixed-width spaces.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decode(s, begin);
    // An invalid byte ends the leading run, like any other character that is not white space.
    if (!d.valid || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  // Walk forward to find where the trailing run of white space starts.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const Decoded d = decode(s, i);
    i += d.len;
    // end moves past each character that is not white space, so it finishes after the last one;
    // text that is all white space gives an empty view at begin.
    if (!d.valid || !is_white_space(d.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace obryn::utf8
