#pragma once
// The ";"-separated lists of the built-in settings (mirror bases, API bases, endpoints).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace obryn {

// The pieces of `text` between ";", each trimmed of white space; empty pieces are skipped.
std::vector<std::string> split_list(std::string_view text);

// `items` without repeats, keeping the first of those that share `key(item)`.
template <class Key>
std::vector<std::string> unique_by(std::vector<std::string> items, Key key) {
  std::vector<std::string> unique;
  std::vector<std::string> keys;
  for (auto& item : items) {
    auto k = key(item);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    keys.push_back(std::move(k));
    unique.push_back(std::move(item));
  }
  return unique;
}

}  // namespace obryn
