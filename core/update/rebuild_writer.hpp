#pragma once
// The writer of a file being rebuilt: buffered, positioned writes into the temporary file with
// the SHA-256 of everything written kept as it goes, so the finished file is verified without
// a second pass. A failed range attempt rewinds both the position and the digest.
//
// Long copies from another file go through the kernel (copy_file_range): file systems that
// share blocks clone them instead of writing them again, the others copy without a trip
// through our memory. Those bytes are then hashed as read back from this file, so the digest
// is always that of what the file holds.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/hash/sha256.hpp"

struct evp_md_ctx_st;

namespace obryn {

// The size of a buffer for reading or writing a file of `file_size` bytes: the file's size,
// between 64 KiB and `largest`. A run over thousands of small files would otherwise clear
// megabytes of memory for each.
std::size_t buffer_for(std::uint64_t file_size, std::size_t largest = 4u << 20);

class RebuildWriter {
 public:
  // `fd` stays owned by the caller. Writes start at offset 0. Writing, copying into and
  // truncating `fd` go through `disk`.
  RebuildWriter(Disk& disk, int fd, std::size_t buffer_size = 4u << 20);
  ~RebuildWriter();
  RebuildWriter(const RebuildWriter&) = delete;
  RebuildWriter& operator=(const RebuildWriter&) = delete;

  std::error_code write(std::span<const std::uint8_t> bytes);
  std::error_code write(std::string_view bytes);
  // Copies `len` bytes of `from` at offset `src`; an end of file before that is an error
  // (`short_source` is set then, the code is io_error). `fd` must be open for reading too.
  std::error_code copy_from(int from, std::uint64_t src, std::uint64_t len, bool& short_source);
  // Copies through our buffer only, as when the kernel cannot copy between the two files.
  void plain_copies_only() { kernel_copy_ = false; }
  std::error_code flush();

  // A point to come back to: everything before it is on disk and in the digest.
  struct Mark {
    std::uint64_t position = 0;
    std::shared_ptr<evp_md_ctx_st> digest;
  };
  std::error_code mark(Mark& out);
  // Drops what was written since `mark` (the file is truncated back to it).
  std::error_code rewind(const Mark& mark);

  std::uint64_t size() const { return written_ + fill_; }
  // Flushes and hands out the digest of everything written with its length.
  std::error_code finish(FileDigest& out);

 private:
  std::error_code drain();
  std::error_code copy_plain(int from, std::uint64_t src, std::uint64_t len, bool& short_source);
  std::error_code copy_in_kernel(int from, std::uint64_t& src, std::uint64_t& len, bool& short_source);
  std::error_code hash_back(std::uint64_t len);
  Disk& disk_;
  int fd_;
  bool kernel_copy_ = true;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t written_ = 0;  // bytes on disk (the buffer starts there)
  evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace obryn
