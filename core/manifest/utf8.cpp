/*
 * Walks the text sequence by sequence and reports the first malformed or cut-off one.
 */
#include "core/manifest/utf8.hpp"

#include "core/util/utf8.hpp"

namespace obryn {

std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step st = utf8::step(text, i);
    // A sequence cut off by the end reads as incomplete, not invalid.
    if (st.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (!st.valid)
      return "invalid utf-8 sequence of " + std::to_string(st.len) + " bytes from index " + std::to_string(i);
    i += st.len;
  }
  return std::nullopt;
}

}  // namespace obryn
