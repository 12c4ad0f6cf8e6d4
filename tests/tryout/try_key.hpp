#pragma once
// The try-out's signing key: a file holding the base64 text of a 32-byte Ed25519 seed, made
// once and kept beside the try-out's build, whose public half that build trusts.
#include <filesystem>

#include "tests/support/signing.hpp"

namespace obryn::test {

// The key in `file`, made (mode 0600) from fresh random bytes when the file does not exist.
KeyPair try_key(const std::filesystem::path& file);

}  // namespace obryn::test
