/*
 * Builds a /proc path that reaches an open descriptor, or an entry in its folder.
 */
#include "core/fs/pinned_path.hpp"

#include <string>

namespace obryn {

std::filesystem::path pinned_path(int fd, std::string_view name) {
  std::filesystem::path out = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) out /= name;
  return out;
}

}  // namespace obryn
