/*
 * Loads or creates the try-out's Ed25519 signing key from a file that holds the base64 of its
 * 32-byte seed. A new file gets a fresh key's seed; an existing one has its key pair rebuilt from
 * the stored seed by make_key_pair.
 */
#include "tests/tryout/try_key.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>

#include "core/util/ascii.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

namespace fs = std::filesystem;

KeyPair try_key(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    const KeyPair fresh = make_key_pair();
    fs::create_directories(file.parent_path());
    // The seed is the first half of libsodium's secret key.
    write_file(file, to_base64(std::span(fresh.secret_key).first<32>()) + "\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return fresh;
  }
  // Trimming drops the newline written after the base64 text when the file was made.
  const std::string text(ascii_trim(read_file(file)));
  std::array<std::uint8_t, 32> seed{};
  std::size_t length = 0;
  // Decoding must yield exactly 32 bytes. Non-base64 text, a short seed, or text too long for the
  // buffer (which fails the call) all throw.
  if (sodium_base642bin(seed.data(), seed.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != seed.size()) {
    throw std::runtime_error(file.string() + " does not hold the base64 text of a 32-byte key seed");
  }
  return make_key_pair(seed);
}

}  // namespace obryn::test
