#pragma once
// The one record that commands, background threads and shell callbacks share.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/game/game_looks.hpp"
#include "app/game/game_start.hpp"
#include "app/game/launch_services.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/folder_picker.hpp"
#include "app/runtime/main_loop.hpp"
#include "app/runtime/opener.hpp"
#include "app/runtime/tray_labels.hpp"
#include "app/settings/settings.hpp"
#include "core/fs/disk.hpp"
#include "core/game/steam.hpp"
#include "core/util/clock.hpp"
#include "core/util/guarded.hpp"

namespace obryn {

struct LauncherConfig;
struct PendingUpdate;
struct ProcessState;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the program needs from its surroundings; production wiring happens once at start,
// tests fill it with fakes.
struct AppServices {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<MainLoop> main_loop;
  std::shared_ptr<TaskPool> tasks;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<FolderPicker> folder_picker;
  std::shared_ptr<TrayLabels> tray;  // set once the tray exists
  SteamEnv steam;                     // where to look for Steam (the real home in production)
  std::shared_ptr<const Clock> clock = system_clock();  // timers and throttles
  LaunchServices launch;              // programs, environment and process queries of game starts
  std::shared_ptr<ProcessState> process;  // the process's one instance (app/process_state.hpp)
  Disk* disk = &real_disk();  // the game folder's engine writes, flushes and renames (core/fs/disk.hpp)
};

class App {
 public:
  App(Settings settings, std::shared_ptr<const LauncherConfig> config,
      std::vector<nlohmann::json> release_news, bool game_running, AppServices services)
      : release_news(std::move(release_news)),
        settings(std::move(settings)),
        config(std::move(config)),
        game_running(game_running),
        services(std::move(services)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Each field has its own lock; copy out, release, then work. Never hold two at once.
  Guarded<std::string> last_error;
  // What happened behind last_error, as the page words it (app/status/last_failure).
  Guarded<nlohmann::json> last_failure;
  Guarded<std::map<std::string, std::uint64_t>> costs;
  Guarded<std::vector<nlohmann::json>> release_news;
  Guarded<CancelFlag> update_cancel;
  Guarded<Settings> settings;
  Guarded<std::shared_ptr<const LauncherConfig>> config;
  Guarded<std::shared_ptr<const PendingUpdate>> pending_update;
  std::atomic<bool> busy{false};
  std::atomic<bool> game_running{false};
  // Orders the game watcher's looks, which come from two threads (app/game/game_looks.hpp).
  GameLooks game_looks;
  // From the press of Play until the game is seen or the start came to nothing
  // (app/game/game_start.hpp); `game_busy_guard` and `play` refuse meanwhile.
  GameStartMark game_starting;

  AppServices services;

  void emit(const std::string& name, const nlohmann::json& payload) const {
    if (services.events) services.events->emit(name, payload);
  }
};

}  // namespace obryn
