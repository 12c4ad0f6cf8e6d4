#include "core/fs/disk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/fs/pinned_path.hpp"
#include "core/fs/replace.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

class RealDisk final : public Disk {
 public:
  std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                       std::uint64_t offset) override {
    for (;;) {
      ssize_t w = ::pwrite(fd, data, len, static_cast<off_t>(offset));
      if (w >= 0) return static_cast<std::size_t>(w);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to, std::uint64_t dst,
                                                         std::size_t len) override {
    for (;;) {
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
    if (::linkat(AT_FDCWD, pinned_path(fd).c_str(), to_dir, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
    return {};
  }
};

// Everything of `source` from its start into `out` through `disk`.
std::error_code copy_all_through(Disk& disk, int source, int out) {
  std::vector<char> buffer(1u << 20);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
      auto wrote = disk.write_at(out, buffer.data() + done, static_cast<std::size_t>(got) - done, offset + done);
      if (!wrote) return wrote.error();
      if (*wrote == 0) return std::make_error_code(std::errc::no_space_on_device);
      done += *wrote;
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

Disk& real_disk() {
  static RealDisk disk;
  return disk;
}

std::error_code copy_file_through(Disk& disk, int source, int dir, const std::string& name,
                                  const std::string& temp_prefix, unsigned mode) {
  auto temp = create_unique_temp_at(dir, temp_prefix, mode);
  if (!temp) return temp.error();
  auto fail = [&](std::error_code ec) {
    temp->fd.reset();
    ::unlinkat(dir, temp->name.c_str(), 0);
    return ec;
  };
  // The umask may have narrowed the mode the file was created with.
  if (::fchmod(temp->fd.get(), mode) != 0) return fail(last_error());
  if (auto ec = copy_all_through(disk, source, temp->fd.get())) return fail(ec);
  if (auto ec = disk.sync(temp->fd.get())) return fail(ec);
  temp->fd.reset();
  if (auto ec = disk.rename_at(dir, temp->name, dir, name)) return fail(ec);
  return disk.sync(dir);
}

}  // namespace obryn
