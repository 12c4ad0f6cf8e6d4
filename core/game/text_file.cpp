/*
 * Reads a whole regular file, following links and capped at max_bytes, and gives nothing unless it
 * is valid UTF-8.
 */
#include "core/game/text_file.hpp"

#include "core/fs/read_file.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  auto text = read_regular_file(path, Links::follow, max_bytes);
  if (!text || !utf8::valid(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace obryn
