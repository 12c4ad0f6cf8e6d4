#pragma once
// The hotkeys editor's three commands and the record they all answer: every binding of the
// game's defaults with the key in force, the grid-key switch and whether keydefaults.lua exists.
// A binding's "section" is the place of its header's text in the record's "sections", each
// header in force over some binding listed once, in file order.
#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/command.hpp"
#include "core/game/steam.hpp"
#include "core/hotkeys/key_files.hpp"

namespace obryn {

// Why a key write waits while the game runs or starts (the back end's text; the page words the
// refusal's kind, "keys_busy").
inline constexpr std::string_view kKeysBusyText =
    "the game is running or starting: keys cannot be saved until it is closed";

// The answer record with `overrides` (binding key -> key text) put over the defaults.
std::expected<nlohmann::json, std::string> hotkeys_json(
    const SteamEnv& env, const std::map<std::string, std::string>& overrides);

// The same for the key settings `folder`, from the entries of its _keydefaults.lua.
nlohmann::json hotkeys_answer(const std::filesystem::path& folder, std::vector<KeyEntry> entries,
                              const std::map<std::string, std::string>& overrides);

struct HotkeyDefault {
  std::string key;           // binding key
  std::string default_text;  // the game's key text
};

// From `position` on in an answer's "bindings", the next binding the player may change;
// `position` moves past it. None at the end.
std::optional<HotkeyDefault> next_hotkey_default(const nlohmann::json& bindings,
                                                 std::size_t& position);

Answer cmd_hotkeys_get(const std::shared_ptr<App>& app, const Args& args);
// Saves, switches and resets run off the loop, in the order pressed (key_file_writes.hpp).
// A save writes the bindings (keydefaults.lua), a switch the grid keys (configuration.lua):
// each on its own, so that one file's refusal never stops the other's change.
void cmd_hotkeys_save(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);
void cmd_hotkeys_grid(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);
void cmd_hotkeys_reset(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
