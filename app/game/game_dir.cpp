#include "app/game/game_dir.hpp"

#include "core/catalogue/records.hpp"
#include "core/proc/game_process.hpp"

namespace obryn {

std::optional<std::filesystem::path> resolve_game_dir(App& app) {
  GameInfo game = app.config.with([](const std::shared_ptr<const LauncherConfig>& c) {
    return c ? c->game : builtin_game_info();
  });
  // The settings lock stays held across the Steam search and the save, so two callers never
  // search at once or save different folders.
  return app.settings.with([&](Settings& s) -> std::optional<std::filesystem::path> {
    if (s.game_dir && has_marker(*s.game_dir, game.marker)) return std::filesystem::path(*s.game_dir);
    auto found = find_game_in_steam(app.services.steam, game.folder, game.marker);
    if (!found) return std::nullopt;
    s.game_dir = found->string();
    save_settings(s);
    return found;
  });
}

std::expected<void, std::string> game_busy_guard(const App& app) {
  // Until the game is seen, a start may still read the game folder (Proton after the wait for
  // Steam, Steam itself on the command route): the start counts as the game running.
  if (app.game_running.load() || app.game_starting.load()) return std::unexpected(std::string(kGameBusyText));
  return {};
}

std::expected<void, std::string> game_busy_guard(const App& app, std::uint64_t latest_start) {
  // The start first: the watcher sets running before it ends the start, so a start seen over
  // is a game seen running, never neither.
  if (app.game_starting.under_way_by(latest_start) || app.game_running.load()) {
    return std::unexpected(std::string(kGameBusyText));
  }
  return {};
}

}  // namespace obryn
