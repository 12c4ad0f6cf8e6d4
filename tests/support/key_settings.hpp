#pragma once
// The game's key settings folder inside a fake home, and the Lua fixtures under tests/data.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/fake_steam.hpp"

namespace obryn::test {

// Names home/Documents as the Documents folder (user-dirs.dirs) and creates the game's
// settings folder below it; returns that folder.
std::filesystem::path make_key_settings(const FakeHome& home);

// The bytes of tests/data/hotkeys/`name`, and its path.
std::string hotkeys_fixture(const std::string& name);
std::filesystem::path hotkeys_fixture_path(const std::string& name);

// Runs `fn` in a forked child and returns its text. When this process is root the child first
// becomes an unprivileged user, so that permission bits bind it as they bind a player.
std::string in_unprivileged_child(const std::function<std::string()>& fn);

// Makes `folder` and its files readable but not writable for the unprivileged child, and the
// folders from `base` down to it passable.
void make_read_only(const std::filesystem::path& folder, const std::filesystem::path& base);

// Every line feed preceded by a carriage return.
std::string with_crlf(std::string_view text);

}  // namespace obryn::test
