/*
 * Checks relative paths as text only, without touching the file system.
 */
#include "core/util/path_rule.hpp"

namespace obryn {

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Any "..", even inside a name such as "a..b", is refused.
  if (path.find("..") != std::string_view::npos) return false;
  // The explicit length 3 keeps the NUL in the set.
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // Catches "a//b", "a/" and "./a", each of which holds an empty or "." piece.
    if (piece.empty() || piece == ".") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace obryn
