#pragma once
// Lua itself as the judge of the launcher's reading of Lua files: the interpreter (lua5.4, a
// declared test dependency) loads each text and prints what it reads (tests/data/hotkeys/
// lua_reading.lua). Without the interpreter the calling test fails, naming it.
#include <string>
#include <string_view>
#include <vector>

namespace obryn::test {

// Per text, in order: Lua's reading in `mode` "keys" or "grid", its lines as the script prints
// them ("refused" when Lua refuses the text). Empty when the interpreter could not be run; the
// failure is then recorded in the current test.
std::vector<std::vector<std::string>> lua_reads(std::string_view mode,
                                                const std::vector<std::string>& texts);

// The bytes of `text` as two hexadecimal digits each, as the script prints a text.
std::string hex_bytes(std::string_view text);

}  // namespace obryn::test
