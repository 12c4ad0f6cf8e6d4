/*
 * Tests `is_key_text` against texts it must accept, including every entry of `game_key_names`, and
 * texts it must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/hotkeys/key_names.hpp"

namespace obryn {
namespace {

TEST(KeyText, AcceptsWhatTheGameKnows) {
  for (const char* text : {"A", "z", "7", "Control+Shift+F5", "F01", "F12", "F0012", "Numpad0",
                           "Numpad9", "NumpadPlus", "Alt", "Control+A", "F", "MouseMiddle"}) {
    EXPECT_TRUE(is_key_text(text)) << text;
  }
  for (std::string_view name : game_key_names) EXPECT_TRUE(is_key_text(name)) << name;
}

TEST(KeyText, RefusesEverythingElse) {
  // Function keys run F1 to F12, leading zeros allowed (F0012 passes); Numpad takes only digits 0
  // to 9; modifiers need single plus signs; case and exact names matter.
  for (const char* text : {"F0", "F13",          "F256", "F257", "Numpad10", "Numpad", "Control+",
                           "+A", "Control++A",   "",     "Ab",   "control",  "Ctrl",   "A B",
                           "\"", "A\"\nx = \"B", "F-1",  "F1a",  "Numpad+1", "É"}) {
    EXPECT_FALSE(is_key_text(text)) << text;
  }
}

}  // namespace
}  // namespace obryn
