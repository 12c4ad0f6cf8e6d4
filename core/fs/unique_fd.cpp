/*
 * Closes the owned descriptor on destruction and on move-assignment, before taking over the
 * other's.
 */
#include "core/fs/unique_fd.hpp"

#include <unistd.h>

namespace obryn {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace obryn
