/*
 * Builds minisign keys from a seed with libsodium and writes public-key and signature files in
 * minisign's text layout, while MinisignCli runs the installed minisign program. A key comes from
 * cli_fixture_key or make_minisign_key; key_line and public_key_file render it, and minisign_sign
 * signs bytes with its secret key, then signs that signature together with the trusted comment.
 */
#include "tests/support/minisign_fixture.hpp"

#include <sodium.h>

#include <cstdlib>
#include <vector>

#include "core/proc/process_runner.hpp"

namespace obryn::test {
namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string raw(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The same seed yields the same key pair, so the fixed seed reproduces the kCli key.
MinisignTestKey key_from_seed(const unsigned char* seed, const std::array<std::uint8_t, 8>& key_id) {
  if (sodium_init() < 0) std::abort();
  MinisignTestKey key;
  key.key_id = key_id;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed);
  return key;
}

}  // namespace

std::string base64_text(std::string_view bytes) {
  // libsodium's encoded length counts a terminating NUL, which the resize below removes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string MinisignTestKey::key_line() const {
  // 2 + 8 + 32 = 42 bytes, which encode to 56 base64 characters.
  return base64_text("Ed" + raw(key_id.data(), key_id.size()) + raw(public_key.data(), public_key.size()));
}

std::string MinisignTestKey::public_key_file() const {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string id;
  // The id is printed from its last byte to its first in uppercase hex: stored bytes bd b1 … end
  // up as …B1BD.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    id += hex[*it >> 4];
    id += hex[*it & 15];
  }
  return "untrusted comment: minisign public key " + id + "\n" + key_line() + "\n";
}

std::string MinisignTestKey::public_key_base64_file() const { return base64_text(public_key_file()); }

MinisignTestKey cli_fixture_key() {
  std::array<unsigned char, 32> seed{};
  std::size_t length = 0;
  // Aborts unless the base64 seed decodes to exactly 32 bytes.
  if (sodium_init() < 0 ||
      sodium_base642bin(seed.data(), seed.size(), kCliSecretSeed.data(), kCliSecretSeed.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != seed.size())
    std::abort();
  return key_from_seed(seed.data(), kCliKeyId);
}

MinisignTestKey make_minisign_key() {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, 32> seed{};
  std::array<std::uint8_t, 8> key_id{};
  randombytes_buf(seed.data(), seed.size());
  randombytes_buf(key_id.data(), key_id.size());
  return key_from_seed(seed.data(), key_id);
}

std::string minisign_sign(const MinisignTestKey& key, std::string_view bytes, bool prehashed,
                          std::string_view trusted_comment) {
  std::array<unsigned char, 64> signature{};
  // Prehashed signs the 64-byte BLAKE2b digest of the bytes instead of the bytes themselves.
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes_of(bytes), bytes.size(), key.secret_key.data());
  }
  // The global signature covers the file signature followed by the trusted comment, binding the
  // comment to it.
  std::string global_message = raw(signature.data(), signature.size()) + std::string(trusted_comment);
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, bytes_of(global_message), global_message.size(),
                       key.secret_key.data());
  // The algorithm tag ("ED" prehashed, "Ed" legacy) and the key id precede the signature, telling
  // a verifier which key to use and whether to hash first.
  std::string first = std::string(prehashed ? "ED" : "Ed") + raw(key.key_id.data(), key.key_id.size()) +
                      raw(signature.data(), signature.size());
  // Four lines: untrusted comment, first signature, trusted comment, global signature.
  return "untrusted comment: signature from minisign secret key\n" + base64_text(first) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64_text(raw(global.data(), global.size())) + "\n";
}

std::string release_comment(std::string_view version, std::string_view file) {
  // Tab-separated fields in the same order as the kCli texts' trusted comment.
  return "timestamp:1764547200\tfile:" + std::string(file) + "\tversion:" + std::string(version);
}

std::optional<MinisignCli> MinisignCli::find() {
  const char* path = std::getenv("PATH");
  // Falls back to /usr/bin:/bin when PATH is unset.
  auto program = find_program("minisign", path != nullptr ? path : "/usr/bin:/bin");
  if (!program) return std::nullopt;
  return MinisignCli(*program);
}

bool MinisignCli::run(std::initializer_list<std::string> args) const {
  ProcessSpec spec;
  spec.argv.push_back(program_.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Stdout is not captured; only the exit status is reported.
  spec.capture_stdout = false;
  PosixProcessRunner runner;
  auto exit = runner.run(spec);
  return exit && exit->success();
}

bool MinisignCli::generate(const std::filesystem::path& pub, const std::filesystem::path& sec) const {
  return run({"-G", "-W", "-p", pub.string(), "-s", sec.string()});
}

bool MinisignCli::sign(const std::filesystem::path& sec, const std::filesystem::path& file,
                       const std::filesystem::path& sig, bool legacy, const std::string& comment) const {
  // -l makes the tool write a legacy signature instead of a prehashed one.
  if (legacy) return run({"-S", "-l", "-s", sec.string(), "-m", file.string(), "-x", sig.string(), "-t", comment});
  return run({"-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string(), "-t", comment});
}

bool MinisignCli::verify(const std::filesystem::path& pub, const std::filesystem::path& file,
                         const std::filesystem::path& sig) const {
  return run({"-V", "-p", pub.string(), "-m", file.string(), "-x", sig.string()});
}

}  // namespace obryn::test
