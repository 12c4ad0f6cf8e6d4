#include "app/lan/lan_sharing.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/game/game_dir.hpp"
#include "app/process_state.hpp"
#include "core/catalogue/records.hpp"
#include "core/game/steam.hpp"
#include "core/lan/blob_lookup.hpp"

namespace obryn {

namespace {

// The game folder for a peer's request. A peer decides when this runs, so neither the marker
// check nor the Steam search may happen under the settings lock the window's thread waits
// for; and a peer's request never changes the saved settings.
std::optional<std::filesystem::path> game_dir_for_peer(App& app) {
  GameInfo game = app.config.with([](const std::shared_ptr<const LauncherConfig>& c) {
    return c ? c->game : builtin_game_info();
  });
  std::optional<std::string> saved = app.settings.with([](Settings& s) { return s.game_dir; });
  if (saved && has_marker(*saved, game.marker)) return std::filesystem::path(*saved);
  return find_game_in_steam(app.services.steam, game.folder, game.marker);
}

}  // namespace

std::optional<LanBlob> resolve_lan_blob(App& app, std::string_view hash) {
  auto game = game_dir_for_peer(app);
  if (!game) return std::nullopt;
  return find_lan_blob(*game, hash);
}

void start_lan_sharing(int udp_fd, int tcp_fd, std::shared_ptr<App> app) {
  TaskPool& tasks = *app->services.tasks;
  LanSharingFlag sharing = app->services.process->lan_sharing;
  if (udp_fd >= 0) tasks.spawn([udp_fd, sharing] { lan_responder(udp_fd, sharing); });
  if (tcp_fd >= 0) {
    LanResolver resolver = [app = std::move(app)](std::string_view hash) {
      return resolve_lan_blob(*app, hash);
    };
    LanServerOptions options;
    options.sharing = std::move(sharing);
    tasks.spawn([tcp_fd, resolver = std::move(resolver), options = std::move(options)]() mutable {
      lan_accept_loop(tcp_fd, std::move(resolver), std::move(options));
    });
  }
}

}  // namespace obryn
