#include "core/manifest/utf8.hpp"

#include <cstdint>

namespace obryn {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = p[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // The error length is the longest prefix of a valid sequence that was seen
    // before the offending byte (at least 1), as the Unicode "maximal subpart" rule has it.
    auto invalid = [start](std::size_t len) {
      return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
             std::to_string(start);
    };
    auto incomplete = [start] {
      return "incomplete utf-8 byte sequence from index " + std::to_string(start);
    };
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    else return invalid(1);

    if (i + 1 >= n) return incomplete();
    const std::uint8_t second = p[i + 1];
    bool second_ok = false;
    switch (width) {
      case 2: second_ok = is_continuation(second); break;
      case 3:
        if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
        else if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        else second_ok = is_continuation(second);
        break;
      case 4:
        if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
        else if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        else second_ok = is_continuation(second);
        break;
    }
    if (!second_ok) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!is_continuation(p[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace obryn
