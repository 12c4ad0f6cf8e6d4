#include "app/shell/setup_app.hpp"

#include "app/community/chat_stream.hpp"
#include "app/feeds/release_notes.hpp"
#include "app/game/game_watch.hpp"
#include "app/lan/lan_sharing.hpp"
#include "app/reach/reach_hooks.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/window_events.hpp"
#include "app/startup/setup_steps.hpp"
#include "app/usage/stats_ping.hpp"
#include "core/util/config_dir.hpp"

namespace obryn {

std::expected<void, std::string> setup_app(const std::shared_ptr<App>& app, Shell& shell) {
  // LAN flag, the LAN sockets (kept for the LAN threads), the "dumps" folder.
  run_local_setup(*app, config_dir());
  LanSockets lan = take_lan_sockets(*app);
  start_lan_sharing(lan.take_udp(), lan.take_tcp(), app);

  // The reachability registry: cached records, base lists, listener, first passes.
  start_reachability(app);

  start_chat_stream(app);

  start_game_watcher(app);

  // The tray lives as long as the process: the App keeps it as the page's label seam.
  auto tray = Tray::build(shell.context().icon, app->services.main_loop,
                          TrayHandlers{
                              [&shell](const std::string& id) { on_tray_menu(shell, id); },
                              [&shell](const TrayIconEvent& e) { on_tray_icon(shell, e); },
                          });
  if (!tray) return std::unexpected(tray.error());
  app->services.tray = std::move(*tray);

  app->services.tasks->spawn([app] { news_loop(app, NewsLoopHooks{}); });
  app->services.tasks->spawn([app] { stats_ping_loop(app); });
  return {};
}

}  // namespace obryn
