#pragma once
// The commands that change settings.json: one key at a time, and the version channel.
#include "app/runtime/command.hpp"
#include "app/settings/settings.hpp"

namespace obryn {

Answer cmd_set_setting(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_set_channel(const std::shared_ptr<App>& app, const Args& args);

// Applies one `set_setting` key to the record (no save): exposed for the table of keys.
void apply_setting(Settings& settings, const std::string& key, const nlohmann::json& value);

}  // namespace obryn
