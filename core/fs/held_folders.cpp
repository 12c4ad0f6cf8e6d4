#include "core/fs/held_folders.hpp"

#include <fcntl.h>

namespace obryn {

int HeldFolders::folder(std::string_view rel) {
  if (rel.empty()) return game_.fd();
  if (auto hit = held_.find(rel); hit != held_.end()) return hit->second.get();
  auto opened = game_.open_folder(rel, false);
  if (!opened) return -1;
  return held_.emplace(std::string(rel), std::move(*opened)).first->second.get();
}

std::optional<struct stat> HeldFolders::file_status(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  // The pieces GameDir refuses; a leading "/" leaves an empty parent piece, refused the same way.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != name.npos) return std::nullopt;
  if (slash == 0) return std::nullopt;
  const int dir = folder(parent);
  struct stat st {};
  name_.assign(name);
  if (dir < 0 || ::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return st;
}

}  // namespace obryn
