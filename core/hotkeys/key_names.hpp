#pragma once
// The key names the game understands in a binding. Only texts built from these (and the texts
// the game's own defaults use, KnownKeys in key_files.hpp) ever reach a Lua file: a quote or a
// line break in a key text could otherwise rewrite the file's meaning.
#include <array>
#include <string_view>

namespace obryn {

inline constexpr std::array<std::string_view, 49> game_key_names = {
    "Backspace",       "Tab",         "Enter",        "Escape",         "Space",
    "Apostrophe",      "Comma",       "Minus",        "Period",         "Slash",
    "Semicolon",       "Equal",       "LBracket",     "Backslash",      "RBracket",
    "Grave",           "Up",          "Down",         "Left",           "Right",
    "Control",         "Shift",       "Alt",          "CapsLock",       "NumLock",
    "ScrollLock",      "Insert",      "Delete",       "Home",           "End",
    "PageUp",          "PageDown",    "PrintScreen",  "Pause",          "MouseLeft",
    "MouseRight",      "MouseMiddle", "MouseTop",     "MouseBottom",    "ScreenLeft",
    "ScreenRight",     "ScreenTop",   "ScreenBottom", "NumpadMultiply", "NumpadPlus",
    "NumpadSeparator", "NumpadMinus", "NumpadPeriod", "NumpadSlash"};

// The keys that modify another, in the order the table gives them; a combination names them in
// this order, before its key.
inline constexpr std::array<std::string_view, 3> modifier_key_names = {"Control", "Shift", "Alt"};

// One key: a letter or digit, a name of the table, F1-F12 or Numpad0-Numpad9.
bool is_key_name(std::string_view name);

// One key or several joined by "+"; every piece a key name (an empty piece is none).
bool is_key_text(std::string_view text);

// What follows the modifiers that lead `text` ("Control+", "Shift+", "Alt+", each at most once,
// in the table's order); `text` itself when none leads.
std::string_view after_modifiers(std::string_view text);

}  // namespace obryn
