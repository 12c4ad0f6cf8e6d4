/*
 * Reads identity, size and modification time from stat results, and checks whether a name in a
 * folder is, at this moment, the same file as a given identity or open descriptor.
 */
#include "core/fs/file_id.hpp"

#include <fcntl.h>

namespace obryn {

FileId file_id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<struct stat> fd_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> entry_status(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool name_holds(int dir, const std::string& name, const FileId& id) {
  const auto st = entry_status(dir, name);
  return st && file_id_of(*st) == id;
}

bool holds_opened(int dir, const std::string& name, int fd, nlink_t names) {
  const auto own = fd_status(fd);
  // A failed fstat or fstatat, a file that is not regular, or a link count other than names all
  // give false.
  return own && S_ISREG(own->st_mode) && own->st_nlink == names && name_holds(dir, name, file_id_of(*own));
}

}  // namespace obryn
