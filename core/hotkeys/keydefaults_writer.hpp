#pragma once
// Brings the game's keydefaults.lua in line with the player's bindings, and configuration.lua's
// gridkeys setting with the player's switch, each on its own. Everything is checked before the
// first byte is written, and each file is replaced whole, so a failure leaves the player's
// controls as they were.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/game/steam.hpp"
#include "core/hotkeys/key_files.hpp"

namespace obryn {

// bindings: binding key -> key text. Empty bindings remove keydefaults.lua, others rebuild it
// from _keydefaults.lua. configuration.lua is never touched here. Takes no lock: callers hold
// the settings lock.
std::expected<void, std::string> write_keydefaults(
    const SteamEnv& env, const std::map<std::string, std::string>& bindings);

// The same in the key settings `folder`, with its _keydefaults.lua as read_key_defaults gave it.
std::expected<void, std::string> write_keydefaults(
    const std::filesystem::path& folder, const std::expected<KeyDefaults, std::string>& defaults,
    const std::map<std::string, std::string>& bindings);

// configuration.lua's gridkeys setting in `folder` set to `grid` (set_gridkeys). A choice that
// equals what the file holds for certain leaves the file alone (off for a file that cannot be
// read); a file in doubt is refused whatever the choice. keydefaults.lua is never touched here,
// so neither file's refusal stops the other's change.
std::expected<void, std::string> write_gridkeys(const std::filesystem::path& folder, bool grid);

// The line with `key_text` put between its first two double quotes: a line that holds one
// binding. build_keydefaults puts each key at its own place instead, however many share a line.
std::string replace_binding_line(std::string_view line, std::string_view key_text);

// configuration.lua's text with its gridkeys setting (gridkeys_setting.hpp) set to `grid`, or
// inserted before the file's last "}" of code when it has none (with a comma after that
// table's last entry when it lacks one). Every other byte stays: a setting that is there has
// only its value's bytes replaced. A setting the launcher cannot place for certain, one with
// no value or a value that is more than one token are refused with their own texts.
std::expected<std::string, std::string> set_gridkeys(std::string_view configuration, bool grid);

// keydefaults.lua built from the defaults' text with the given bindings put in; the bindings
// must already be known keys. `defaults.entries` must be those of `defaults.text`.
std::string build_keydefaults(std::string_view default_text,
                              const std::map<std::string, std::string>& bindings);
std::string build_keydefaults(const KeyDefaults& defaults,
                              const std::map<std::string, std::string>& bindings);

}  // namespace obryn
