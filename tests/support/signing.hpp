#pragma once
// Ed25519 signing for tests: key pairs, detached signatures and their base64 texts, as the
// makers' signing tool writes them beside launcher.json and the manifests.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace obryn::test {

struct KeyPair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium layout: seed followed by public key

  std::string public_key_base64() const;
};

KeyPair make_key_pair();                                         // random
KeyPair make_key_pair(std::span<const std::uint8_t, 32> seed);  // deterministic

std::array<std::uint8_t, 64> sign_bytes(const KeyPair& key, std::string_view bytes);
// The signature as a .sig file holds it: standard base64, padded, no line feed.
std::string sign_base64(const KeyPair& key, std::string_view bytes);

// The key pair whose public half test builds compile in as the catalogue key.
const KeyPair& test_key();
std::string sign_with_test_key(std::string_view bytes);

std::string to_base64(std::span<const std::uint8_t> bytes);
// Decodes hex digits (lower or upper case); for test vectors.
std::string from_hex(std::string_view hex);

}  // namespace obryn::test
