#include "core/update/rebuild_writer.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// Shorter copies are not worth a system call of their own and a read back.
constexpr std::uint64_t kKernelCopyMin = 128u << 10;
constexpr std::uint64_t kBlock = 4096;
constexpr std::size_t kKernelCopyStep = 64u << 20;

// The kernel cannot copy between these two files; everything else is a real failure.
bool kernel_copy_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS || error == ENOTSUP;
}

[[noreturn]] void digest_failed() {
  std::fputs("obryn: SHA-256 digest call failed\n", stderr);
  std::abort();
}

void check(int ok) {
  if (ok != 1) digest_failed();
}

const EVP_MD* md() {
  static const EVP_MD* fetched = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) digest_failed();
    return m;
  }();
  return fetched;
}

}  // namespace

std::size_t buffer_for(std::uint64_t file_size, std::size_t largest) {
  constexpr std::uint64_t kSmallest = 64u << 10;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, std::min<std::uint64_t>(kSmallest, largest), largest));
}

RebuildWriter::RebuildWriter(Disk& disk, int fd, std::size_t buffer_size)
    : disk_(disk), fd_(fd), buffer_(buffer_size), ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) digest_failed();
  check(EVP_DigestInit_ex(ctx_, md(), nullptr));
}

RebuildWriter::~RebuildWriter() { EVP_MD_CTX_free(ctx_); }

std::error_code RebuildWriter::drain() {
  std::size_t done = 0;
  while (done < fill_) {
    auto w = disk_.write_at(fd_, buffer_.data() + done, fill_ - done, written_ + done);
    if (!w) return w.error();
    done += *w;
  }
  check(EVP_DigestUpdate(ctx_, buffer_.data(), fill_));
  written_ += fill_;
  fill_ = 0;
  return {};
}

std::error_code RebuildWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t room = buffer_.size() - fill_;
    std::size_t n = std::min(room, bytes.size());
    std::memcpy(buffer_.data() + fill_, bytes.data(), n);
    fill_ += n;
    bytes = bytes.subspan(n);
    if (fill_ == buffer_.size())
      if (auto ec = drain()) return ec;
  }
  return {};
}

std::error_code RebuildWriter::write(std::string_view bytes) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::error_code RebuildWriter::copy_from(int from, std::uint64_t src, std::uint64_t len, bool& short_source) {
  short_source = false;
  if (kernel_copy_ && len >= kKernelCopyMin) {
    // When both files sit at the same place within a block, the bytes up to the next block
    // boundary go the plain way, so that the rest starts on whole blocks and can be cloned.
    const std::uint64_t at = size();
    if (src % kBlock == at % kBlock) {
      const std::uint64_t head = (kBlock - at % kBlock) % kBlock;
      if (auto ec = copy_plain(from, src, head, short_source)) return ec;
      src += head;
      len -= head;
    }
    if (auto ec = copy_in_kernel(from, src, len, short_source)) return ec;
  }
  return copy_plain(from, src, len, short_source);
}

std::error_code RebuildWriter::copy_in_kernel(int from, std::uint64_t& src, std::uint64_t& len, bool& short_source) {
  if (auto ec = flush()) return ec;
  while (len > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(len, kKernelCopyStep));
    auto n = disk_.copy_range(from, src, fd_, written_, step);
    if (!n && n.error().category() == std::system_category() && kernel_copy_unsupported(n.error().value())) {
      kernel_copy_ = false;  // the plain copy takes over from here
      return {};
    }
    if (!n) return n.error();
    if (*n == 0) {
      short_source = true;
      return std::make_error_code(std::errc::io_error);
    }
    if (auto ec = hash_back(*n)) return ec;
    src += *n;
    len -= *n;
  }
  return {};
}

// Hashes `len` bytes of our own file from the current end of what is written, and counts them
// as written: what the digest covers is what the file holds.
std::error_code RebuildWriter::hash_back(std::uint64_t len) {
  while (len > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buffer_.size()));
    ssize_t r = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(written_));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    if (r == 0) return std::make_error_code(std::errc::io_error);
    check(EVP_DigestUpdate(ctx_, buffer_.data(), static_cast<std::size_t>(r)));
    written_ += static_cast<std::uint64_t>(r);
    len -= static_cast<std::uint64_t>(r);
  }
  return {};
}

std::error_code RebuildWriter::copy_plain(int from, std::uint64_t src, std::uint64_t len, bool& short_source) {
  while (len > 0) {
    std::size_t room = buffer_.size() - fill_;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, len));
    ssize_t r = ::pread(from, buffer_.data() + fill_, want, static_cast<off_t>(src));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    if (r == 0) {
      short_source = true;
      return std::make_error_code(std::errc::io_error);
    }
    fill_ += static_cast<std::size_t>(r);
    src += static_cast<std::uint64_t>(r);
    len -= static_cast<std::uint64_t>(r);
    if (fill_ == buffer_.size())
      if (auto ec = drain()) return ec;
  }
  return {};
}

std::error_code RebuildWriter::flush() { return fill_ == 0 ? std::error_code{} : drain(); }

std::error_code RebuildWriter::mark(Mark& out) {
  if (auto ec = flush()) return ec;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) digest_failed();
  check(EVP_MD_CTX_copy_ex(copy, ctx_));
  out.position = written_;
  out.digest = std::shared_ptr<evp_md_ctx_st>(copy, EVP_MD_CTX_free);
  return {};
}

std::error_code RebuildWriter::rewind(const Mark& mark) {
  fill_ = 0;
  written_ = mark.position;
  check(EVP_MD_CTX_copy_ex(ctx_, mark.digest.get()));
  // A longer failed attempt must not leave its tail behind the bytes that replace it.
  return disk_.truncate(fd_, written_);
}

std::error_code RebuildWriter::finish(FileDigest& out) {
  if (auto ec = flush()) return ec;
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, out.sha256.data(), &len));
  check(EVP_DigestInit_ex(ctx_, md(), nullptr));
  out.size = written_;
  return {};
}

}  // namespace obryn
