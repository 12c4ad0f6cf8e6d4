#include "core/sign/verify.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/util/utf8.hpp"
#include "obryn/build_config.hpp"

namespace obryn {
namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Standard alphabet, whole four-character groups, "=" only as the last one or two characters.
// libsodium checks the padding count and the unused bits too; checking the shape here as well
// keeps the rule visible and independent of the library's leniency options.
bool has_canonical_shape(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t data = text.size();
  while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
  for (std::size_t i = 0; i < data; ++i) {
    if (!is_base64_char(text[i])) return false;
  }
  return true;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  if (!has_canonical_shape(text)) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), /*ignore=*/nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool verify_signature(std::string_view public_key_text, std::string_view signed_bytes,
                      std::string_view signature_text) {
  if (!sodium_ready()) return false;
  auto key = decode_base64(utf8::trim(public_key_text));
  auto signature = decode_base64(utf8::trim(signature_text));
  if (!key || !signature) return false;
  if (key->size() != crypto_sign_PUBLICKEYBYTES || signature->size() != crypto_sign_BYTES) {
    return false;
  }
  // libsodium also refuses small-order and non-canonical keys and a small-order R. No key made
  // by key generation and no signature made by signing is affected, and a small-order key would
  // let anyone forge signatures, so the stricter rule stays.
  return crypto_sign_verify_detached(signature->data(),
                                     reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                     signed_bytes.size(), key->data()) == 0;
}

bool verify_with_builtin_key(std::string_view signed_bytes, std::string_view signature_text) {
  return verify_signature(build::catalogue_pubkey, signed_bytes, signature_text);
}

}  // namespace obryn
