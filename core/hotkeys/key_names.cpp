/*
 * Checks key texts against the game's key table. One key name is a letter or digit, a name of the
 * table, or "F" or "Numpad" followed by a small number; a key text is such names joined by "+";
 * after_modifiers strips leading modifiers in the table's order.
 */
#include "core/hotkeys/key_names.hpp"

#include <algorithm>
#include <optional>

namespace obryn {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The digits as the game reads them: an unsigned byte, so anything above 255 is no number.
std::optional<unsigned> small_number(std::string_view digits) {
  // An empty tail makes "F" or "Numpad" alone no key.
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked at each digit, so a long run of digits cannot overflow: "256" stops at its third
    // digit.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

// The three modifiers stand next to each other in game_key_names, in that same order.
static_assert(std::search(game_key_names.begin(), game_key_names.end(), modifier_key_names.begin(),
                          modifier_key_names.end()) != game_key_names.end(),
              "the modifiers keep the key table's order");

bool is_key_name(std::string_view name) {
  if (name.size() == 1) return is_ascii_letter(name[0]) || is_ascii_digit(name[0]);
  if (std::find(game_key_names.begin(), game_key_names.end(), name) != game_key_names.end()) {
    return true;
  }
  if (name.starts_with("F")) {
    auto n = small_number(name.substr(1));
    // "F0" and "F13" fail, while "F01" reads as 1 and passes.
    return n && *n >= 1 && *n <= 12;
  }
  if (name.starts_with("Numpad")) {
    auto n = small_number(name.substr(6));
    return n && *n <= 9;
  }
  return false;
}

bool is_key_text(std::string_view text) {
  while (true) {
    const std::size_t plus = text.find('+');
    // With no "+", substr takes the whole rest; a trailing or doubled "+" leaves an empty piece,
    // which fails here.
    if (!is_key_name(text.substr(0, plus))) return false;
    if (plus == std::string_view::npos) return true;
    text.remove_prefix(plus + 1);
  }
}

std::string_view after_modifiers(std::string_view text) {
  // One pass in the table's order: "Shift+Control+X" loses only "Shift+", leaving "Control+X".
  for (std::string_view modifier : modifier_key_names) {
    if (text.starts_with(modifier) && text.substr(modifier.size()).starts_with('+')) {
      text.remove_prefix(modifier.size() + 1);
    }
  }
  return text;
}

}  // namespace obryn
