#pragma once
// The test signing key. Test builds compile its public half in as the catalogue key
// (tests/support/test_catalogue_pubkey.txt, passed by scripts/test.sh).
#include <array>
#include <cstdint>
#include <string_view>

namespace obryn::test {

inline constexpr std::array<std::uint8_t, 32> catalogue_seed = {
    0x4f, 0x56, 0x5d, 0x64, 0x6b, 0x72, 0x79, 0x80, 0x87, 0x8e, 0x95, 0x9c, 0xa3, 0xaa, 0xb1, 0xb8,
    0xbf, 0xc6, 0xcd, 0xd4, 0xdb, 0xe2, 0xe9, 0xf0, 0xf7, 0xfe, 0x05, 0x0c, 0x13, 0x1a, 0x21, 0x28};
inline constexpr std::string_view catalogue_pubkey = "7Bs4CFYA6l5SW7AVhR83gy9n3s3aFy5kFMrA0PrsZAY=";

}  // namespace obryn::test
