/*
 * Installs the release that `cmd_launcher_check` left pending. It refuses while the game is busy,
 * then resolves the file to replace. It downloads and installs with progress events, then restarts
 * from that file.
 */
#include <chrono>
#include <system_error>

#include "app/process_state.hpp"
#include "app/game/game_dir.hpp"
#include "app/selfupdate/launcher_install.hpp"
#include "app/selfupdate/pending_update.hpp"
#include "app/selfupdate/selfupdate_hooks.hpp"
#include "core/net/http_client.hpp"
#include "core/selfupdate/updater.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

std::optional<std::filesystem::path> install_target(const std::optional<std::filesystem::path>& executable,
                                                    const std::optional<std::string>& appimage) {
  // Inside an AppImage the running program sits in a read-only mount; the file to replace is
  // the AppImage itself.
  std::filesystem::path path;
  // An empty AppImage path counts as none, so the executable is used instead.
  if (appimage && !appimage->empty()) {
    path = *appimage;
  } else if (executable) {
    path = *executable;
  } else {
    return std::nullopt;
  }
  // canonical resolves symlinks and fails when the file does not exist, so a vanished path gives
  // no target.
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

Answer cmd_launcher_install(const std::shared_ptr<App>& app, const Args&) {
  if (auto busy = game_busy_guard(*app); !busy) return std::unexpected(busy.error());
  auto pending = app->pending_update.copy();
  if (!pending) return std::unexpected("no launcher update found");

  auto hooks = app->services.process->selfupdate_hooks.copy();
  auto target = install_target(hooks.executable_path(), hooks.appimage());
  if (!target) return std::unexpected("the launcher's program file was not found");

  net::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.read_timeout = std::chrono::seconds(30);
  net::HttpClient client(settings);
  // A running total over all chunks. The callback reports it with the total, or with null when the
  // total is unknown.
  std::uint64_t done = 0;
  auto installed = selfupdate::download_and_install(
      client, pending->release, build::launcher_version, hooks.public_key, *target,
      [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        done += chunk;
        nlohmann::json payload = nlohmann::json::object();
        payload["done"] = done;
        payload["total"] = total ? nlohmann::json(*total) : nlohmann::json();
        app->emit("launcher_progress", payload);
      });
  // Only the text is kept, so the page gets a failure of kind "other".
  if (!installed) return std::unexpected(installed.error().text);

  // Restart comes only after a successful install, and points at the replaced file.
  if (auto restarted = hooks.restart(*target); !restarted) return std::unexpected(restarted.error());
  return nullptr;
}

}  // namespace obryn
