#include "app/lan/lan_sharing.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/game/game_dir.hpp"
#include "core/lan/blob_lookup.hpp"
#include "core/util/threads.hpp"

namespace obryn {

std::optional<LanBlob> resolve_lan_blob(App& app, std::string_view hash) {
  auto game = resolve_game_dir(app);
  if (!game) return std::nullopt;
  return find_lan_blob(*game, hash);
}

void start_lan_sharing(int udp_fd, int tcp_fd, std::shared_ptr<App> app) {
  if (udp_fd >= 0) spawn_detached([udp_fd] { lan_responder(udp_fd); });
  if (tcp_fd >= 0) {
    LanResolver resolver = [app = std::move(app)](std::string_view hash) {
      return resolve_lan_blob(*app, hash);
    };
    spawn_detached([tcp_fd, resolver = std::move(resolver)]() mutable {
      lan_accept_loop(tcp_fd, std::move(resolver));
    });
  }
}

}  // namespace obryn
