#pragma once
// Key files as large as the launcher reads (`_keydefaults.lua` just under the limit), in the
// two shapes that cost it most: many short bindings, and many one-word lines.
#include <string>

namespace obryn::bench {

// Short bindings filling exactly `bytes`, the most a key file may hold; a line of dashes (a
// comment) takes what the last binding leaves. The bindings are ":k0", ":k1", ...
inline std::string short_bindings(long bytes) {
  const auto size = static_cast<std::size_t>(bytes);
  std::string text;
  for (long i = 0;; ++i) {
    std::string line(1, 'k');
    line.append(std::to_string(i)).append("=\"A\"\n");
    if (text.size() + line.size() + 3 > size) break;
    text += line;
  }
  text.append(size - text.size() - 1, '-').push_back('\n');
  return text;
}

// Lines of one letter bound to nothing (a=""), as many as the largest key file read holds.
inline std::string one_word_lines(long bytes) {
  std::string text;
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t i = 0; text.size() + 5 <= static_cast<std::size_t>(bytes); ++i) {
    text.append(1, letters[i % letters.size()]).append("=\"\"\n");
  }
  return text;
}

}  // namespace obryn::bench
