#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace obryn {

// The game folder: the saved one while it still holds the marker file, else the first Steam
// library that holds the game, which is then saved. None when the game is not found.
std::optional<std::filesystem::path> resolve_game_dir(App& app);

// Refuses with the fixed text while the game runs; every command that changes the game folder
// or the game's settings asks it first.
std::expected<void, std::string> game_busy_guard(const App& app);

}  // namespace obryn
