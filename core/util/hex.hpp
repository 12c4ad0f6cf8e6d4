#pragma once
// Bytes as lower-case hexadecimal text, two digits a byte.
#include <cstdint>
#include <span>
#include <string>

namespace obryn {

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace obryn
