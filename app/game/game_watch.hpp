#pragma once
// The game-running watcher: keeps `App::game_running` in step with the process list and tells
// the page when it changes.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/app.hpp"

namespace obryn {

struct GameWatchOptions {
  std::chrono::milliseconds interval{3000};
  // Asked once per round; the process-list check by default.
  std::function<bool()> is_running;
};

// One round, safe to run from several threads: stores the answer and emits `game_running` with
// the new value when it differs from the old one; a game seen ends the start under way. An
// answer that lands after a later look's is dropped. Returns `game_running` as the round left it.
bool game_watch_step(App& app, const std::function<bool()>& is_running);

// Forever: wait one interval, then one round. Ends only when `stop` is requested (tests).
void game_watch_loop(std::shared_ptr<App> app, GameWatchOptions options = {},
                     std::stop_token stop = {});

// Starts the watcher on a detached thread holding its own reference to `app`.
void start_game_watcher(std::shared_ptr<App> app, GameWatchOptions options = {});

}  // namespace obryn
