/*
 * Converts bytes to lower-case hexadecimal text, two digits per byte.
 */
#include "core/util/hex.hpp"

namespace obryn {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High nibble first: 0xAB gives "a" then "b".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace obryn
