#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace obryn {

// The game folder: the saved one while it still holds the marker file, else the first Steam
// library that holds the game, which is then saved. None when the game is not found.
std::optional<std::filesystem::path> resolve_game_dir(App& app);

// Refuses with the fixed text while the game runs or a start of it is under way; every command
// that changes the game folder or the game's settings asks it before it writes or saves anything.
std::expected<void, std::string> game_busy_guard(const App& app);

// The same for a key write pressed when `latest_start` was the latest start's number: a start
// begun after the press waits for that write (its key rebuild joins the key writes' line), so
// only the game running or a start begun before the press refuses it.
std::expected<void, std::string> game_busy_guard(const App& app, std::uint64_t latest_start);

// What play answers while the game runs or a start of it is under way; a room join, which
// leads to play, answers it during a start.
inline constexpr std::string_view kGameAlreadyRunningText = "the game is already running";

}  // namespace obryn
