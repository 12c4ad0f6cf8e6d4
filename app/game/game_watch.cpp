#include "app/game/game_watch.hpp"

#include <condition_variable>
#include <mutex>

#include "app/game/game_start.hpp"
#include "app/startup/setup_steps.hpp"
#include "core/proc/game_process.hpp"

namespace obryn {

bool game_watch_step(App& app, const std::function<bool()>& is_running) {
  const std::uint64_t look = app.game_looks.take();
  const bool now = is_running();
  // Stored and told under the looks' lock, so the page hears the changes in the order of the
  // looks too: the one place that lock is held while the event sink takes its own.
  const bool stored = app.game_looks.store(look, [&] {
    if (app.game_running.exchange(now) != now) app.emit("game_running", now);
    // Running is set first, so the guards never see neither.
    if (now) game_start_seen(app);
  });
  return stored ? now : app.game_running.load();
}

void game_watch_loop(std::shared_ptr<App> app, GameWatchOptions options, std::stop_token stop) {
  if (!options.is_running) options.is_running = [] { return is_game_running(); };
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      // Wakes early only when a stop is requested.
      wake.wait_for(lock, stop, options.interval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    game_watch_step(*app, options.is_running);
  }
}

void start_game_watcher(std::shared_ptr<App> app, GameWatchOptions options) {
  auto& tasks = *app->services.tasks;
  tasks.spawn([app = std::move(app), options = std::move(options)]() mutable {
    game_watch_loop(std::move(app), std::move(options));
  });
}

}  // namespace obryn
