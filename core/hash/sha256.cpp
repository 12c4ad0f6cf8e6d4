#include "core/hash/sha256.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/util/hex.hpp"

namespace obryn {
namespace {

// Fetched once: initialising a context from the implicit EVP_sha256() looks the
// algorithm up again on every init, which shows at one init per chunk.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) {
      std::fputs("obryn: OpenSSL offers no SHA-256\n", stderr);
      std::abort();
    }
    return fetched;
  }();
  return md;
}

[[noreturn]] void digest_failed() {
  std::fputs("obryn: SHA-256 digest call failed\n", stderr);
  std::abort();
}

void check(int ok) {
  if (ok != 1) digest_failed();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) digest_failed();
  check(EVP_DigestInit_ex(ctx_, sha256_md(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int n = 0;
  check(EVP_DigestFinal_ex(ctx_, out.data(), &n));
  check(EVP_DigestInit_ex(ctx_, sha256_md(), nullptr));
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int n = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, sha256_md(), nullptr));
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string to_hex(const Sha256Digest& digest) {
  return hex_lower(digest);
}

std::expected<FileDigest, std::error_code> sha256_file(int fd) {
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (fd < 0) return std::unexpected(std::error_code(EBADF, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  // One 4 MiB piece at a time; the kernel is told the file is read front to back so
  // it reads ahead generously.
  constexpr std::size_t kPiece = 4 * 1024 * 1024;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[kPiece]);
  if (!buf) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));

  Sha256 hasher;
  FileDigest result;
  for (;;) {
    ssize_t got = ::read(fd, buf.get(), kPiece);
    if (got < 0) {
      // A signal landing mid-read is not a fault of the file.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buf.get(), static_cast<std::size_t>(got)));
    result.size += static_cast<std::uint64_t>(got);
  }
  result.sha256 = hasher.finish();
  return result;
}

std::expected<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO under that name must not hold the open until a writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return sha256_file(fd);
}

}  // namespace obryn
