#pragma once
// The game's key settings folder inside a fake home, and the Lua fixtures under tests/data.
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/fake_steam.hpp"

namespace obryn::test {

// Names home/Documents as the Documents folder (user-dirs.dirs) and creates the game's
// settings folder below it; returns that folder.
std::filesystem::path make_key_settings(const FakeHome& home);

// The bytes of tests/data/hotkeys/`name`.
std::string hotkeys_fixture(const std::string& name);

// Every line feed preceded by a carriage return.
std::string with_crlf(std::string_view text);

}  // namespace obryn::test
