#pragma once
// The status record: one JSON object, rebuilt from scratch on every call, from which the page
// draws every screen.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {

// A snapshot of the catalogue, the settings, the flags of `app`, the game folder and the install
// states of the mod and of each add-on. Never fails: whatever cannot be read shows as its empty
// value. Takes the locks of `app` one at a time; may save settings.json when the game folder is
// found anew in the Steam libraries.
nlohmann::json status_json(App& app);

// The channel the launcher works with: the saved channel when `channels` lists it, else
// `offered` when listed, else the first default channel, else the first channel, else "".
// Holds the settings lock for the whole call.
std::string effective_channel(App& app, const std::vector<Channel>& channels,
                              std::string_view offered);

// True when `notice_version` names a later launcher than `running`: both are read as their runs
// of ASCII digits, compared number by number; a longer list wins over its own prefix.
bool is_newer_launcher(std::string_view notice_version, std::string_view running);

// The newer-launcher notice for the page, or null when the catalogue's notice is not newer than
// `running`.
nlohmann::json launcher_update_json(const std::optional<LauncherUpdate>& notice,
                                    std::string_view running);

// True when "DOW2.exe" is a regular file in the folder of `executable`, its parent or the
// parent's parent.
bool executable_in_game_dir(const std::filesystem::path& executable);
// The same for the running program; false when its path cannot be had.
bool in_game_dir();

}  // namespace obryn
