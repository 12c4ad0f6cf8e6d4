#pragma once
// Text quoted from outside (a file's name, a system's message) as it goes into an answer the
// page shows or a line of the log: every byte of it visible, and never a line of its own.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

// `text` with each control character written as an escape ("\n", "\r", "\t", otherwise "\xHH",
// DEL included), the C1 controls, the line and paragraph separators and the bidirectional
// controls as "\uHHHH" (each could break a line or turn the text around it), each byte that is
// not part of valid UTF-8 as "\xHH", and a backslash as "\\", so that a name holding a
// backslash and "n" never reads as an escaped line break. Text with none comes back unchanged.
std::string shown_text(std::string_view text);

// How many names an answer lists: it goes to the page whole, and a count says the rest.
inline constexpr std::size_t kNamesListed = 100;

// The first `limit` of `texts`, each through shown_text.
std::vector<std::string> shown_texts(const std::vector<std::string>& texts, std::size_t limit = kNamesListed);

// How many of a step's failures a text lists before it only counts the rest.
inline constexpr std::size_t kFailuresShown = 3;

// The first kFailuresShown of `items` joined by "; ", then " (and {n} more)" when there are more:
// one failure per path can run to many thousands, and the text is read, not searched.
std::string first_few(const std::vector<std::string>& items);

}  // namespace obryn
