#pragma once
// The update engine's way to the disk where it writes, flushes, renames and links the files it
// rebuilds or keeps. Abstract so that tests can hand the engine a disk that fails where they choose (a
// full disk, a flush that loses data, a refused rename) instead of provoking the kernel.
// Each call is one system call (retried only when a signal interrupted it); the loops around
// short writes and copies stay with the callers. Calls come from several threads at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs/unique_fd.hpp"

namespace obryn {

class Disk {
 public:
  virtual ~Disk() = default;

  // Writes at `offset` of `fd`: the bytes written, which may be fewer than `len`.
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                               std::uint64_t offset) = 0;
  // Copies up to `len` bytes of `from` at `src` to `to` at `dst` in the kernel: the bytes
  // copied, 0 at the end of `from`.
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to,
                                                                 std::uint64_t dst, std::size_t len) = 0;
  [[nodiscard]] virtual std::error_code truncate(int fd, std::uint64_t size) = 0;
  // Flushes a written file to the disk.
  [[nodiscard]] virtual std::error_code sync(int fd) = 0;
  // Renames `from` in the folder `from_dir` to `to` in the folder `to_dir` (renameat): the
  // folders are descriptors the caller opened, so the rename happens where it checked.
  [[nodiscard]] virtual std::error_code rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  // Gives the open file `fd` the further name `to` in the folder `to_dir`: the very file that
  // was opened, whatever the name it was opened by holds now.
  [[nodiscard]] virtual std::error_code link_at(int fd, int to_dir, const std::string& to) = 0;

  // The reads a step that deletes or overwrites decides from, so that a test can fail them
  // where the kernel would only on a sick disk. Not pure: a disk that does not fail them keeps
  // the real ones.
  // Opens the file `name` in the folder `dir` for reading (openat, O_RDONLY | O_NOFOLLOW |
  // O_NONBLOCK | O_CLOEXEC): a link is refused, a FIFO never waited on.
  [[nodiscard]] virtual std::expected<UniqueFd, std::error_code> open_read_at(int dir, const std::string& name);
  // The names in the folder open at `fd` (list_names: every failure answered). A whole listing,
  // the one call here that is not one system call.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, std::error_code> list_at(int fd);
  // Renames as rename_at does, but never over an entry already at `to`: EEXIST then. Where the
  // file system cannot refuse a replacement itself, a look just before the rename stands in.
  [[nodiscard]] virtual std::error_code rename_new_at(int from_dir, const std::string& from, int to_dir,
                                                      const std::string& to);
  // Deletes the file `name` in the folder `dir` (unlinkat): a take-out's deletion of an add-on's
  // file, which a test fails as a read-only or busy file would fail it.
  [[nodiscard]] virtual std::error_code unlink_file_at(int dir, const std::string& name);
};

// The operating system's disk. It keeps no state: one serves the whole process.
Disk& real_disk();

}  // namespace obryn
