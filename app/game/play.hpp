#pragma once
// The play command: guards, the pre-start check, then the game through Proton or through the
// catalogue's start command.
#include <filesystem>
#include <memory>

#include "app/commands/command.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {

Answer cmd_play(const std::shared_ptr<App>& app, const Args& args);

// Starts the game from `game` with the catalogue's records (the built-in ones without a
// catalogue). Fails with the texts the page shows.
std::expected<void, std::string> start_game(App& app, const std::filesystem::path& game,
                                            const LauncherConfig& config);

}  // namespace obryn
