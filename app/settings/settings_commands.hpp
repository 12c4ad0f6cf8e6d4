#pragma once
// The commands that change settings.json: one key at a time, and the version channel.
#include <string_view>

#include "app/runtime/command.hpp"
#include "app/settings/settings.hpp"

namespace obryn {

// The refusal of an extra mirror the mirror lists could not use (the page words it in the
// player's language). An empty text is no mirror and clears the setting.
inline constexpr std::string_view kExtraMirrorRefused = "the extra mirror must be a full http:// or https:// address";

Answer cmd_set_setting(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_set_channel(const std::shared_ptr<App>& app, const Args& args);

// Applies one `set_setting` key to the record (no save): exposed for the table of keys.
void apply_setting(Settings& settings, const std::string& key, const nlohmann::json& value);

}  // namespace obryn
