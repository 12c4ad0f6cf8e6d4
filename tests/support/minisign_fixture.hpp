#pragma once
// Minisign keys and signatures for tests.
//
// The `kCli…` texts were made by the minisign tool itself (0.11: `minisign -G -W`, then
// `minisign -S` for the prehashed and `minisign -S -l` for the legacy signature), so they pin
// down the tool's real format. `minisign_sign` makes more signatures of the same format with
// libsodium (for packages built in a test); `MinisignCli` drives the installed tool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obryn::test {

// The public-key file `minisign -G -p test.pub -s test.key -W` wrote.
inline constexpr std::string_view kCliPublicKeyFile =
    "untrusted comment: minisign public key EFDDA07F0156B1BD\n"
    "RWS9sVYBf6Dd79z+uVn2Rp7okqGzVRU78W8gC0to886R45ZwQP69Tf+4\n";
// The same file as base64 text: the form the release settings carry (152 characters).
inline constexpr std::string_view kCliPublicKeyBase64File =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZEREEwN0YwMTU2QjFCRApSV1M5c1ZZQmY2RGQ3"
    "OXordVZuMlJwN29rcUd6VlJVNzhXOGdDMHRvODg2UjQ1WndRUDY5VGYrNAo=";
// The Ed25519 seed inside test.key (unencrypted with -W), base64.
inline constexpr std::string_view kCliSecretSeed = "rSr95ZtrwGnoPSo8kdTS6ZmklpDqizkJQgNv9NlGF9g=";
// The key id as stored in key and signature (little-endian bytes of EFDDA07F0156B1BD).
inline constexpr std::array<std::uint8_t, 8> kCliKeyId = {0xbd, 0xb1, 0x56, 0x01, 0x7f, 0xa0, 0xdd, 0xef};

// The signed file.
inline constexpr std::string_view kCliPackage = "#!/bin/sh\necho \"obryn launcher 1.5.0\"\n";
// Both signatures carry the release fields of version 1.5.0 published as "obryn-launcher":
// `minisign -S -s test.key -m package -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' 1764547200
// obryn-launcher 1.5.0)"`
inline constexpr std::string_view kCliSignaturePrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUS9sVYBf6Dd7wyUCkoCPcEpljuI7gSj0K5omjlZ42xWWQxokI8V7Dmd2U5oOrxbP2mO21AXoGKXuFf51lzwQQT7YgMMvuCQgA0=\n"
    "trusted comment: timestamp:1764547200\tfile:obryn-launcher\tversion:1.5.0\n"
    "tJBZEvclH1/uPGxNu5xe+HVQswJHZeztG+NHIef8EzT3POwg6oKGZ0ZWW2AO19Rj1Q5Hw1/0Kiqy9JibTbEuDA==\n";
// The same with `minisign -S -l`.
inline constexpr std::string_view kCliSignatureLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWS9sVYBf6Dd72duAQMWx3MZAr6FoOTBDN7koOXHJGoempkpzQFlXXTWrj/s/3jVj1N//RUvx7Cag6sItJTAuVfe/zxx1KeQtA8=\n"
    "trusted comment: timestamp:1764547200\tfile:obryn-launcher\tversion:1.5.0\n"
    "ba3UoedJBUs20QYOg4v842M9jwkwNnSsh5urarbNQq297CUoW2t/NjP7tdYbAP/T4plsW/37c3e6UiQPj3a8AA==\n";

struct MinisignTestKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium layout: seed, then public key
  std::array<std::uint8_t, 32> public_key{};

  std::string key_line() const;         // base64 of "Ed" + key id + public key
  std::string public_key_file() const;  // the two-line file minisign writes
  std::string public_key_base64_file() const;
};

// The key pair behind the kCli texts.
MinisignTestKey cli_fixture_key();
// A fresh random key pair with a random key id.
MinisignTestKey make_minisign_key();

// A signature file as minisign writes it, prehashed ("ED") or legacy ("Ed").
std::string minisign_sign(const MinisignTestKey& key, std::string_view bytes, bool prehashed,
                          std::string_view trusted_comment = "timestamp:1700000000\tfile:package");

// The trusted comment the makers sign a launcher package with.
std::string release_comment(std::string_view version, std::string_view file = "obryn-launcher");

std::string base64_text(std::string_view bytes);

// The installed minisign program, run with argv lists in a folder of the caller's.
class MinisignCli {
 public:
  // None when no minisign program is on PATH.
  static std::optional<MinisignCli> find();
  // `minisign -G -W -p {pub} -s {sec}`; answers whether it succeeded.
  bool generate(const std::filesystem::path& pub, const std::filesystem::path& sec) const;
  // `minisign -S [-l] -s {sec} -m {file} -x {sig} -t {comment}`.
  bool sign(const std::filesystem::path& sec, const std::filesystem::path& file,
            const std::filesystem::path& sig, bool legacy, const std::string& comment) const;
  // `minisign -V -p {pub} -m {file} -x {sig}`.
  bool verify(const std::filesystem::path& pub, const std::filesystem::path& file,
              const std::filesystem::path& sig) const;

 private:
  explicit MinisignCli(std::filesystem::path program) : program_(std::move(program)) {}
  bool run(std::initializer_list<std::string> args) const;
  std::filesystem::path program_;
};

}  // namespace obryn::test
