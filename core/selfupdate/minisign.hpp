#pragma once
// Checking minisign signatures (the signatures of launcher packages).
//
// A public key is the key line of a minisign public-key file ("Ed", an 8-byte key id, a
// 32-byte Ed25519 key, in base64), given either as that line, as the whole two-line file, or as
// the base64 text of the whole file (the form release settings usually carry it in).
//
// A signature file has four lines: an untrusted comment, the base64 of "Ed" (the file itself
// was signed) or "ED" (its BLAKE2b-512 hash was signed) + 8-byte key id + 64-byte signature,
// "trusted comment: " + text, and the base64 of a 64-byte signature over the first signature
// followed by the trusted comment's text. It may also come as the base64 text of the whole file.
// Everything must hold: the key id, the file's signature, and the trusted comment's signature.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace obryn::selfupdate {

enum class MinisignError {
  MalformedKey,        // the public key text is not one of the accepted forms
  MalformedSignature,  // the signature text is not a minisign signature file
  KeyMismatch,         // the signature names another key id than the public key
  BadSignature,        // the signed bytes do not verify
  BadTrustedComment,   // the trusted comment (or its signature) does not verify
  TooLarge,            // a legacy signature over more bytes than the caller allows to hold
};

// A short English description, for logs and test messages.
std::string_view describe(MinisignError error);

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<MinisignKey, MinisignError> parse_minisign_key(std::string_view text);
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text);

// Checks a signed file that arrives in pieces. The key id and the trusted comment are checked
// by `start`, the file's bytes by `finish`. A legacy ("Ed") signature needs the whole file at
// once, so those bytes are held in memory, up to `max_held_bytes`.
class MinisignVerifier {
 public:
  static std::expected<MinisignVerifier, MinisignError> start(const MinisignKey& key,
                                                              const MinisignSignature& signature,
                                                              std::size_t max_held_bytes);
  std::expected<void, MinisignError> update(std::string_view bytes);
  std::expected<void, MinisignError> finish();

 private:
  MinisignVerifier() = default;
  MinisignKey key_;
  MinisignSignature signature_;
  std::size_t max_held_bytes_ = 0;
  crypto_generichash_state hash_{};
  std::string held_;
  bool failed_ = false;
};

// The whole check for bytes held in memory.
std::expected<void, MinisignError> verify_minisign(std::string_view key_text,
                                                   std::string_view signature_text,
                                                   std::string_view bytes);

}  // namespace obryn::selfupdate
