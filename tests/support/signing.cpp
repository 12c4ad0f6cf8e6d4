/*
 * Wraps libsodium's Ed25519 calls for tests, with base64 and hex helpers for their text forms. Key
 * making and signing first call ensure_sodium, which initialises the library once per process.
 * test_key derives its pair once from the fixed seed, so every caller signs with the same key.
 */
#include "tests/support/signing.hpp"

#include <sodium.h>

#include <stdexcept>

#include "tests/support/test_keys.hpp"

namespace obryn::test {
namespace {

void ensure_sodium() {
  // The static local runs sodium_init only once even with threads; a failure is remembered and
  // each later call throws again.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("sodium_init failed");
}

}  // namespace

std::string to_base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL: 32 bytes need 44 characters plus one, so the string is
  // trimmed to 44.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // Each pair of digits makes one byte, high digit first: "4F" gives 4*16+15 = 79.
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

std::string KeyPair::public_key_base64() const { return to_base64(public_key); }

KeyPair make_key_pair() {
  ensure_sodium();
  KeyPair key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  return key;
}

KeyPair make_key_pair(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  KeyPair key;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  return key;
}

std::array<std::uint8_t, 64> sign_bytes(const KeyPair& key, std::string_view bytes) {
  ensure_sodium();
  std::array<std::uint8_t, 64> signature{};
  // The length output is nullptr because a detached Ed25519 signature is always 64 bytes.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       key.secret_key.data());
  return signature;
}

std::string sign_base64(const KeyPair& key, std::string_view bytes) {
  return to_base64(sign_bytes(key, bytes));
}

const KeyPair& test_key() {
  static const KeyPair key = make_key_pair(catalogue_seed);
  return key;
}

std::string sign_with_test_key(std::string_view bytes) { return sign_base64(test_key(), bytes); }

}  // namespace obryn::test
