#include "app/game/game_start.hpp"

#include "app/app.hpp"

namespace obryn {

std::uint64_t begin_game_start(App& app) {
  const std::uint64_t turn = app.game_starting.begin();
  app.emit(kGameStartingEvent, true);
  return turn;
}

void end_game_start(App& app, std::uint64_t turn) {
  if (app.game_starting.end(turn)) app.emit(kGameStartingEvent, false);
}

void game_start_seen(App& app) {
  if (app.game_starting.end_any()) app.emit(kGameStartingEvent, false);
}

void GameStartHold::end() {
  if (!ended_.exchange(true)) end_game_start(*app_, turn_);
}

void GameStartHold::note(std::string reason) { reason_.set(std::move(reason)); }

void GameStartHold::lapse() {
  if (ended_.exchange(true) || !app_->game_starting.end(turn_)) return;
  app_->emit(kGameStartingEvent, false);
  app_->emit(kStartLapsedEvent, {{"secs", kLaunchCommandWait.count()}, {"reason", reason_.copy()}});
}

bool GameStartHold::under_way() const { return !ended_.load() && app_->game_starting.under_way(turn_); }

}  // namespace obryn
