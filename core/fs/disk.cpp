/*
 * Puts the Disk interface onto Linux system calls. RealDisk forwards each operation to a single
 * call, repeats it only after EINTR, and reports failures as the error_code from last_error. The
 * non-pure base methods supply the default open, listing, no-replace rename and unlink, which a
 * test disk may override. real_disk hands out one shared RealDisk.
 */
#include "core/fs/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/fs/pinned_path.hpp"
#include "core/fs/replace.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

class RealDisk final : public Disk {
 public:
  std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                       std::uint64_t offset) override {
    for (;;) {
      // A short count is returned as is for the caller to loop on; only an EINTR failure tries
      // again.
      ssize_t w = ::pwrite(fd, data, len, static_cast<off_t>(offset));
      if (w >= 0) return static_cast<std::size_t>(w);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to, std::uint64_t dst,
                                                         std::size_t len) override {
    for (;;) {
      // The offsets are copied into fresh locals on every try, so the passed positions are used as
      // given and only the byte count is reported.
      loff_t in = static_cast<loff_t>(src), out = static_cast<loff_t>(dst);
      ssize_t n = ::copy_file_range(from, &in, to, &out, len, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::error_code truncate(int fd, std::uint64_t size) override {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }

  std::error_code sync(int fd) override { return sync_fd(fd); }

  std::error_code rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code link_at(int fd, int to_dir, const std::string& to) override {
    // The link is made from the descriptor's pinned path with AT_SYMLINK_FOLLOW, so the new name
    // points to the inode behind fd rather than to whatever the opening name now holds.
    if (::linkat(AT_FDCWD, pinned_path(fd).c_str(), to_dir, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
    return {};
  }
};

}  // namespace

std::expected<UniqueFd, std::error_code> Disk::open_read_at(int dir, const std::string& name) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::vector<std::string>, std::error_code> Disk::list_at(int fd) { return list_names(fd); }

std::error_code Disk::rename_new_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS means renameat2 or the flag is unsupported here. Any other failure, such as
  // EEXIST, is final.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  struct stat st {};
  // The fallback looks at the entry without following a link; any existing entry refuses the
  // rename, and only ENOENT lets the plain renameat go ahead.
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_error();
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return last_error();
  return {};
}

std::error_code Disk::unlink_file_at(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
  return {};
}

Disk& real_disk() {
  // A function-local static, built once on the first call with thread-safe initialisation.
  static RealDisk disk;
  return disk;
}

}  // namespace obryn
