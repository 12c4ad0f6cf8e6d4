#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

// OpenSSL's context type, kept out of every includer's way.
struct evp_md_ctx_st;

namespace obryn {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 through OpenSSL's EVP interface (which picks the CPU's SHA
// instructions when present). Reusable: `finish` hands out the digest and starts afresh.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything given since construction or the previous finish; the
  // object is ready for new input afterwards.
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal, 64 characters.
std::string to_hex(const Sha256Digest& digest);

struct FileDigest {
  Sha256Digest sha256{};
  std::uint64_t size = 0;
};

// Hashes everything readable from the regular file `fd` and closes it on every path (the
// descriptor belongs to the call from the moment it is made). Anything else is refused
// unread (EISDIR for a folder, EINVAL otherwise): a device or a pipe may never end.
std::expected<FileDigest, std::error_code> sha256_file(int fd);
// Opens the regular file at `path` (following links) without blocking and hashes it as above.
// Files of the game folder are opened through the folder instead (GameDir::open_file).
std::expected<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path);

}  // namespace obryn
