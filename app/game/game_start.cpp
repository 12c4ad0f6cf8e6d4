/*
 * Ties GameStartMark to page events. Each end emits false only when its own call cleared the mark.
 * GameStartHold's `ended_` makes end and lapse take effect once between them.
 */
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

void GameStartHold::note(std::string reason, nlohmann::json cause) {
  reason_.set(std::move(reason));
  cause_.set(std::move(cause));
}

void GameStartHold::lapse() {
  if (ended_.exchange(true) || !app_->game_starting.end(turn_)) return;
  app_->emit(kGameStartingEvent, false);
  nlohmann::json lapsed = cause_.copy();
  // A non-object cause becomes an empty object so that "secs" and "reason" can be added.
  if (!lapsed.is_object()) lapsed = nlohmann::json::object();
  lapsed["secs"] = kLaunchCommandWait.count();
  lapsed["reason"] = reason_.copy();
  app_->emit(kStartLapsedEvent, lapsed);
}

bool GameStartHold::under_way() const { return !ended_.load() && app_->game_starting.under_way(turn_); }

}  // namespace obryn
