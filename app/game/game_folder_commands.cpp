#include "app/game/game_folder_commands.hpp"

#include "app/game/game_dir.hpp"
#include "app/status/status_record.hpp"
#include "core/catalogue/records.hpp"
#include "core/game/steam.hpp"

namespace obryn {

Answer cmd_pick_game_dir(const std::shared_ptr<App>& app, const Args&) {
  std::optional<std::filesystem::path> chosen;
  if (app->services.folder_picker) chosen = app->services.folder_picker->pick_folder();
  // settings.json holds UTF-8 only: a folder whose name is not could be saved but never read
  // back, so it counts like a choice that is not a local path.
  if (!chosen || !is_utf8_path(*chosen)) return status_json(*app);

  const std::string marker = app->config.with([](const std::shared_ptr<const LauncherConfig>& c) {
    return c ? c->game.marker : builtin_game_info().marker;
  });
  if (!has_marker(*chosen, marker)) return std::unexpected(marker + " not found in this folder");
  app->settings.with([&](Settings& s) {
    s.game_dir = chosen->string();
    save_settings(s);
  });
  return status_json(*app);
}

Answer cmd_open_game_dir(const std::shared_ptr<App>& app, const Args&) {
  const auto game = resolve_game_dir(*app);
  if (!game) return std::unexpected(std::string("game folder not found"));
  if (!app->services.opener) return std::unexpected(std::string("no opener"));
  if (auto opened = app->services.opener->open(game->string()); !opened) {
    return std::unexpected(opened.error());
  }
  return nullptr;
}

}  // namespace obryn
