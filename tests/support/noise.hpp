#pragma once
// Deterministic incompressible bytes for file fixtures (xorshift, so runs are repeatable).
#include <cstddef>
#include <cstdint>
#include <string>

namespace obryn::test {

inline std::string noise(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace obryn::test
