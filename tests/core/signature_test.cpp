/*
 * Tests verify_signature, which checks an Ed25519 signature given as base64 text against a base64
 * public key and the exact message bytes. It also tests verify_with_builtin_key, which uses the
 * key compiled into the build. The cases pin the accepted text forms: white space around the text,
 * including some Unicode spaces, is trimmed. Inner white space, the URL-safe alphabet, wrong
 * padding, nonzero unused bits and wrong decoded lengths are refused. Further tests cover a
 * non-canonical S, a flip of every single bit of known vectors, and a small-order key.
 */
#include "core/sign/verify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obryn/build_config.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/test_keys.hpp"

namespace obryn {
namespace {

using test::from_hex;
using test::to_base64;

// Views the string's bytes as unsigned without copying; the span is valid only while s lives.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Encodes raw bytes as base64, so altered byte strings can be turned into key and signature texts.
std::string b64(const std::string& raw) { return to_base64(as_bytes(raw)); }

std::string raw(const std::array<std::uint8_t, 64>& a) { return std::string(a.begin(), a.end()); }

// S + L, little-endian, where L is the order of the base point.
std::string add_group_order_to_s(std::string signature) {
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                      0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Adds L to the S half (bytes 32..63) byte by byte with carry. A valid S is below L, so the sum
  // stays below 2^256 and no carry is lost. The result equals S modulo L but is not in canonical
  // form, and the verifier must refuse it.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(signature[32 + i]) + L[i] + carry;
    signature[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Signature, TestBuildsTrustTheTestKey) {
  // The test build's built-in key must match the test key, or BuiltInKeyIsTheTestKeyInTestBuilds
  // cannot pass.
  EXPECT_EQ(test::test_key().public_key_base64(), test::catalogue_pubkey);
  EXPECT_EQ(build::catalogue_pubkey, test::catalogue_pubkey)
      << "configure the test build with tests/support/test_catalogue_pubkey.txt";
}

TEST(Signature, SignatureTextForms) {
  const auto key = test::make_key_pair();
  const std::string message = "{\"schema\":1}\n";
  // A signature whose text uses '+' or '/' so that the URL-safe spelling differs from it.
  std::string signed_message = message;
  std::string sig = test::sign_base64(key, signed_message);
  // Adds one more trailing space per try and re-signs until the base64 text holds '+' or '/'. From
  // here on, signed_message rather than message is the signed text.
  for (int i = 0; sig.find_first_of("+/") == std::string::npos; ++i) {
    signed_message = message + std::string(static_cast<std::size_t>(i), ' ');
    sig = test::sign_base64(key, signed_message);
  }
  // 64 bytes make 21 groups of three plus one leftover byte, which encodes as two characters plus
  // "==", giving 88 characters.
  ASSERT_EQ(sig.size(), 88u);
  ASSERT_EQ(sig.substr(86), "==");

  std::string url_safe = sig;
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // The character before the padding carries 2 bits; its low 4 bits are unused and must be 0.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string dirty_bits = sig;
  // Index | 1 sets the lowest unused bit. For a canonical signature that bit is 0, so this always
  // changes the text, yet a lenient decoder would still produce the same bytes.
  dirty_bits[85] = alphabet[alphabet.find(sig[85]) | 1];
  // Ed25519 signing is deterministic, so these are the same 64 bytes that sig encodes; they feed
  // the wrong-length and S + L cases.
  std::string decoded = raw(test::sign_bytes(key, signed_message));

  struct Case {
    std::string name;
    std::string signature_text;
    bool expected;
  };
  // Only white space before and after the text is trimmed; anything inside the base64, or any
  // other character, makes the text invalid.
  const std::vector<Case> cases = {
      {"bare", sig, true},
      {"trailing line feed", sig + "\n", true},
      {"spaces and line ends around", " \r\n\t" + sig + " \r\n", true},
      {"unicode white space around", "\xE3\x80\x80\xC2\xA0" + sig + "\xE2\x80\xA8\xC2\x85\xE2\x80\x8A", true},
      {"line break inside", sig.substr(0, 44) + "\n" + sig.substr(44), false},
      {"space inside", sig.substr(0, 44) + " " + sig.substr(44), false},
      {"url-safe alphabet", url_safe, false},
      {"padding missing", sig.substr(0, 86), false},
      {"one padding character missing", sig.substr(0, 87), false},
      {"padding doubled", sig + "=", false},
      {"unused bits not zero", dirty_bits, false},
      {"zero width space, which is not white space", sig + "\xE2\x80\x8B", false},
      {"empty", "", false},
      {"only white space", " \n", false},
      {"63 bytes", b64(decoded.substr(0, 63)), false},
      {"65 bytes", b64(decoded + '\0'), false},
      {"S + L", b64(add_group_order_to_s(decoded)), false},
      {"signature of other bytes", test::sign_base64(key, signed_message + "x"), false},
  };
  for (const auto& c : cases) {
    // Every case uses the same key and the same signed bytes, so only the signature text decides
    // the result.
    EXPECT_EQ(verify_signature(key.public_key_base64(), signed_message, c.signature_text), c.expected)
        << c.name;
  }

  // The signed bytes are taken exactly as given.
  EXPECT_FALSE(verify_signature(key.public_key_base64(), signed_message + "\n", sig));
  // A trailing line feed added to the message, or its first byte dropped, both fail: the message
  // is never trimmed the way the signature text is.
  EXPECT_FALSE(verify_signature(key.public_key_base64(), signed_message.substr(1), sig));
}

TEST(Signature, KeyTextForms) {
  const auto key = test::make_key_pair();
  const std::string message = "manifest bytes";
  const std::string sig = test::sign_base64(key, message);
  // The raw 32 key bytes, used to build keys that decode to 31 or 33 bytes.
  const std::string pk(key.public_key.begin(), key.public_key.end());
  const auto other = test::make_key_pair();

  struct Case {
    std::string name;
    std::string key_text;
    bool expected;
  };
  // The key text is trimmed like the signature text and must decode to exactly 32 bytes.
  const std::vector<Case> cases = {
      {"bare", key.public_key_base64(), true},
      {"with line feed, as the built-in text is stored", key.public_key_base64() + "\n", true},
      {"white space around", "\t " + key.public_key_base64() + " \r\n", true},
      {"31 bytes", b64(pk.substr(0, 31)), false},
      {"33 bytes", b64(pk + '\0'), false},
      {"empty", "", false},
      {"another key", other.public_key_base64(), false},
      {"not base64", "not a key", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_signature(c.key_text, message, sig), c.expected) << c.name;
  }
}

// RFC 8032, section 7.1.
struct Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};
const Vector kRfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Signature, Rfc8032VectorsVerifyAndEveryFlippedBitFails) {
  for (const auto& v : kRfc8032) {
    // The vectors are stored as hex, while verify_signature takes base64 text for both key and
    // signature.
    const std::string key = b64(from_hex(v.public_key));
    const std::string message = from_hex(v.message);
    const std::string signature = from_hex(v.signature);
    EXPECT_TRUE(verify_signature(key, message, b64(signature))) << v.name;

    // Every bit of R (bytes 0-31) and of S (bytes 32-63).
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
      std::string flipped = signature;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(verify_signature(key, message, b64(flipped))) << v.name << " signature bit " << bit;
    }
    // TEST 1 has an empty message, so this loop runs only for the other vectors.
    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
      std::string flipped = message;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(verify_signature(key, flipped, b64(signature))) << v.name << " message bit " << bit;
    }
  }
}

// The identity point as key with R = identity and S = 0 satisfies the plain verification
// equation for every message. Such a key cannot come from key generation; it is refused so
// that a misconfigured key can never accept forged files.
TEST(Signature, SmallOrderKeyIsRefused) {
  // In little-endian encoding, 32 bytes with only byte 0 set to 1 mean y = 1 with a clear sign
  // bit, which is the identity point.
  std::string identity(32, '\0');
  identity[0] = 1;
  const std::string signature = identity + std::string(32, '\0');
  EXPECT_FALSE(verify_signature(b64(identity), "anything", b64(signature)));
  EXPECT_FALSE(verify_signature(b64(identity), "", b64(signature)));
}

TEST(Signature, BuiltInKeyIsTheTestKeyInTestBuilds) {
  const std::string bytes = "{\"schema\":2}";
  // The built-in key accepts the test key's signature, also with a trailing line feed. It refuses
  // a signature from a fresh key pair, and a message changed by one trailing space.
  EXPECT_TRUE(verify_with_builtin_key(bytes, test::sign_with_test_key(bytes)));
  EXPECT_TRUE(verify_with_builtin_key(bytes, test::sign_with_test_key(bytes) + "\n"));
  EXPECT_FALSE(verify_with_builtin_key(bytes, test::sign_base64(test::make_key_pair(), bytes)));
  EXPECT_FALSE(verify_with_builtin_key(bytes + " ", test::sign_with_test_key(bytes)));
}

}  // namespace
}  // namespace obryn
