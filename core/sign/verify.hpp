#pragma once
// Ed25519 check of signed files (the catalogue, the update manifests, the relay list).
#include <string_view>

namespace obryn {

// True when `signature_text` (standard base64 of a 64-byte Ed25519 signature) is valid for
// exactly `signed_bytes` under `public_key_text` (standard base64 of a 32-byte key). Both texts
// may carry Unicode white space before and after; the signed bytes are taken as they are.
// False on anything else, without saying why. Safe to call from any thread.
bool verify_signature(std::string_view public_key_text, std::string_view signed_bytes,
                      std::string_view signature_text);

// verify_signature with the catalogue key compiled into the program. Nothing at run time can
// replace that key.
bool verify_with_builtin_key(std::string_view signed_bytes, std::string_view signature_text);

}  // namespace obryn
