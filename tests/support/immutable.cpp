/*
 * Sets the kernel's immutable flag on a path when an Immutable is built and, only if that
 * succeeded (kept in `held_`), clears it again on destruction.
 */
#include "tests/support/immutable.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace obryn::test {
namespace {

// Reads the attribute flags first and changes only the immutable bit, leaving the others as they
// were; false if opening or either ioctl fails.
bool set_flag(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

Immutable::Immutable(std::filesystem::path path) : path_(std::move(path)) { held_ = set_flag(path_, true); }

Immutable::~Immutable() {
  if (held_) (void)set_flag(path_, false);
}

}  // namespace obryn::test
