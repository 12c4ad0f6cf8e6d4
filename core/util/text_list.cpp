/*
 * Splits ";"-separated text into pieces trimmed of white space, dropping the empty ones.
 */
#include "core/util/text_list.hpp"

#include "core/util/utf8.hpp"

namespace obryn {

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  // The <= lets the piece after the last ";" be read: "a;;b;" gives "a" and "b", and empty text
  // gives no pieces.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    auto piece = utf8::trim(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace obryn
