#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace obryn {

// Checks that `text` is well-formed UTF-8. On failure returns the decoder's message,
// which names the length of the bad sequence (or that the text ends inside one) and
// the byte index where that sequence starts.
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace obryn
