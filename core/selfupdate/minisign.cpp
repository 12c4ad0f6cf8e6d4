/*
 * Parses minisign public keys and signature files into fixed-size arrays and checks their Ed25519
 * signatures with libsodium. Each is accepted either as its text or as base64 of that text.
 * MinisignVerifier::start checks the key id and the trusted comment's global signature, update
 * takes the file in pieces and finish gives the verdict. Prehashed signatures feed a BLAKE2b-512
 * state, while legacy ones hold the bytes up to the caller's limit. verify_minisign runs these
 * steps for bytes already in memory.
 */
#include "core/selfupdate/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/util/ascii.hpp"

namespace obryn::selfupdate {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Far above what minisign itself writes (comments up to 1 KiB and 8 KiB); only a guard.
constexpr std::size_t kMaxText = 64 * 1024;

// sodium_init returns 0 or 1 once ready and -1 only on failure, so calling it before every start
// is harmless.
void ensure_sodium() {
  if (sodium_init() < 0) {
    std::fputs("fatal: libsodium cannot be initialised\n", stderr);
    std::abort();
  }
}

std::string_view trim(std::string_view s) { return ascii_trim(s, " \t\r\n"); }

// Standard padded base64 of exactly `size` bytes, nothing else around it.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
  // With one spare byte, a text that decodes longer than `size` either fails the call or yields
  // length size + 1, and both are rejected.
  std::vector<std::uint8_t> out(size + 1);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size)
    return std::nullopt;
  out.resize(size);
  return out;
}

// Base64 of any length, for the texts that may come wrapped whole.
std::optional<std::string> decode_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  // Base64 decodes to fewer bytes than it has characters, so the text's length is enough room.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines split on LF, a CR before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A CR is dropped only before LF or at the very end; a text ending in LF gives no empty last
    // line, because the loop stops when nothing remains.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
  // The 42 bytes are "Ed", then the 8-byte key id at offsets 2..9, then the 32-byte key at 10..41.
  auto raw = decode_exact(trim(line), 42);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

// The public-key file: an untrusted comment line, then the key line.
std::optional<MinisignKey> key_from_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  // Anything but blank lines after the key line rejects the file.
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return std::nullopt;
  return key_from_line(lines[1]);
}

std::optional<MinisignSignature> signature_from_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return std::nullopt;
  // The 74 bytes are two algorithm letters, the 8-byte key id at 2..9 and the 64-byte signature at
  // 10..73.
  auto first = decode_exact(trim(lines[1]), 74);
  auto global = decode_exact(trim(lines[3]), 64);
  if (!first || !global) return std::nullopt;
  MinisignSignature sig;
  if ((*first)[0] != 'E') return std::nullopt;
  if ((*first)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*first)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::nullopt;
  }
  std::copy_n(first->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(first->begin() + 10, 64, sig.signature.begin());
  // The comment is kept exactly as written after the prefix, with only the CR that lines_of
  // removes gone, because the global signature covers these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

}  // namespace

std::string_view describe(MinisignError error) {
  switch (error) {
    case MinisignError::MalformedKey: return "malformed public key";
    case MinisignError::MalformedSignature: return "malformed signature";
    case MinisignError::KeyMismatch: return "signed with another key";
    case MinisignError::BadSignature: return "signature does not match the file";
    case MinisignError::BadTrustedComment: return "trusted comment does not verify";
    case MinisignError::TooLarge: return "signed file too large";
  }
  // Reached only for a value outside the named enumerators.
  return "unknown";
}

std::expected<MinisignKey, MinisignError> parse_minisign_key(std::string_view text) {
  text = trim(text);
  if (text.size() > kMaxText) return std::unexpected(MinisignError::MalformedKey);
  std::optional<MinisignKey> key;
  // A whole file is tried first, then a lone key line, and only then base64 of a whole file, whose
  // decoded text must itself start with the untrusted comment.
  if (text.starts_with("untrusted comment:")) {
    key = key_from_file(text);
  } else if (auto line = key_from_line(text)) {
    key = line;
  } else if (auto file = decode_text(text)) {
    key = key_from_file(*file);
  }
  if (!key) return std::unexpected(MinisignError::MalformedKey);
  return *key;
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text) {
  text = trim(text);
  // Unlike a key, a bare signature line is not accepted; only a whole file or its base64 is.
  if (text.size() > kMaxText) return std::unexpected(MinisignError::MalformedSignature);
  std::optional<MinisignSignature> sig;
  if (text.starts_with(kUntrustedPrefix)) {
    sig = signature_from_file(text);
  } else if (auto file = decode_text(text)) {
    sig = signature_from_file(*file);
  }
  if (!sig) return std::unexpected(MinisignError::MalformedSignature);
  return std::move(*sig);
}

std::expected<MinisignVerifier, MinisignError> MinisignVerifier::start(
    const MinisignKey& key, const MinisignSignature& signature, std::size_t max_held_bytes) {
  ensure_sodium();
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.key_id.begin()))
    return std::unexpected(MinisignError::KeyMismatch);
  // The signed message is the 64 signature bytes followed by the trusted comment. A changed
  // comment or a swapped file signature therefore fails here with BadTrustedComment, before any
  // file bytes are read.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return std::unexpected(MinisignError::BadTrustedComment);
  MinisignVerifier v;
  v.key_ = key;
  v.signature_ = signature;
  v.max_held_bytes_ = max_held_bytes;
  // Only prehashed signatures set up the hash state, with no key and the 64-byte output of
  // BLAKE2b-512.
  if (signature.prehashed) crypto_generichash_init(&v.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return v;
}

std::expected<void, MinisignError> MinisignVerifier::update(std::string_view bytes) {
  if (failed_) return std::unexpected(MinisignError::TooLarge);
  if (signature_.prehashed) {
    crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return {};
  }
  // held_ never exceeds max_held_bytes_, so the subtraction cannot wrap. For example, with a limit
  // of 100 and 60 bytes held, a 41-byte piece is refused. After that the verifier stays failed,
  // and every later update and finish reports TooLarge.
  if (bytes.size() > max_held_bytes_ - held_.size()) {
    failed_ = true;
    held_.clear();
    held_.shrink_to_fit();
    return std::unexpected(MinisignError::TooLarge);
  }
  held_.append(bytes);
  return {};
}

std::expected<void, MinisignError> MinisignVerifier::finish() {
  if (failed_) return std::unexpected(MinisignError::TooLarge);
  int rc;
  if (signature_.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash_, digest.data(), digest.size());
    rc = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                     key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature_.signature.data(),
                                     reinterpret_cast<const unsigned char*>(held_.data()),
                                     held_.size(), key_.key.data());
  }
  if (rc != 0) return std::unexpected(MinisignError::BadSignature);
  return {};
}

std::expected<void, MinisignError> verify_minisign(std::string_view key_text,
                                                   std::string_view signature_text,
                                                   std::string_view bytes) {
  auto key = parse_minisign_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // The limit is the size of the bytes themselves, so a legacy signature cannot fail as TooLarge
  // here.
  auto verifier = MinisignVerifier::start(*key, *sig, bytes.size());
  if (!verifier) return std::unexpected(verifier.error());
  if (auto r = verifier->update(bytes); !r) return r;
  return verifier->finish();
}

}  // namespace obryn::selfupdate
