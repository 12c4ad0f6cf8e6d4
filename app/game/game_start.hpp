#pragma once
// A start of the game under way: from the press of Play until the game watcher has seen the game
// or the start plainly came to nothing. Meanwhile whatever changes the game folder is refused as
// it is while the game runs, and Play does not start a second copy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/guarded.hpp"

namespace obryn {

class App;

// The event that tells the page a start began (true) or ended (false).
inline constexpr const char* kGameStartingEvent = "game_starting";

// On the launch-command route nothing tells the launcher that the start failed: after this long
// without the game seen, the start counts as over.
inline constexpr std::chrono::seconds kLaunchCommandWait{90};

// The event that tells the page a start's wait passed without the game seen. Its payload:
// "secs", the wait, and "reason", the launch log's word on why the start took the route it did
// ("" when it has none).
inline constexpr const char* kStartLapsedEvent = "start_lapsed";

// The mark in `App`. One word holds the number of the latest start and whether it is still under
// way, so that the end of an earlier start can never clear the mark of a later one.
class GameStartMark {
 public:
  bool load() const { return (word_.load() & 1u) != 0; }
  bool under_way(std::uint64_t turn) const { return word_.load() == ((turn << 1) | 1u); }
  // The number of the latest start, under way or not; 0 before the first.
  std::uint64_t latest() const { return word_.load() >> 1; }
  // Whether a start is under way that began no later than start `turn`.
  bool under_way_by(std::uint64_t turn) const {
    const std::uint64_t word = word_.load();
    return (word & 1u) != 0 && (word >> 1) <= turn;
  }
  // Marks a new start; answers its number.
  std::uint64_t begin() {
    std::uint64_t old = word_.load();
    std::uint64_t next = 0;
    do {
      next = (((old >> 1) + 1) << 1) | 1u;
    } while (!word_.compare_exchange_weak(old, next));
    return next >> 1;
  }
  // Ends start `turn` when it is still the one under way; answers whether this call ended it.
  bool end(std::uint64_t turn) {
    std::uint64_t under_way = (turn << 1) | 1u;
    return word_.compare_exchange_strong(under_way, turn << 1);
  }
  // Ends whichever start is under way (the game was seen); answers whether one was.
  bool end_any() {
    std::uint64_t old = word_.load();
    while ((old & 1u) != 0) {
      if (word_.compare_exchange_weak(old, old & ~std::uint64_t{1})) return true;
    }
    return false;
  }

 private:
  std::atomic<std::uint64_t> word_{0};
};

// Marks a new start and tells the page; answers the start's number.
std::uint64_t begin_game_start(App& app);

// Ends start `turn` if it is still under way and tells the page.
void end_game_start(App& app, std::uint64_t turn);

// The game was seen: the start under way, if any, is over.
void game_start_seen(App& app);

// Ends its start when it goes, unless `end` came first: every way out of a start, an exception
// or a task that never ran included, ends the mark.
class GameStartHold {
 public:
  GameStartHold(std::shared_ptr<App> app, std::uint64_t turn) : app_(std::move(app)), turn_(turn) {}
  ~GameStartHold() { end(); }
  GameStartHold(const GameStartHold&) = delete;
  GameStartHold& operator=(const GameStartHold&) = delete;
  void end();
  // Whether the start is still the one under way.
  bool under_way() const;
  // Keeps the launch log's line on why this start went the way it did, for `lapse`, and what
  // happened for the page to word ({"cause": "no_proton"} or {"cause": "exe_missing", "exe"}).
  void note(std::string reason, nlohmann::json cause = nlohmann::json::object());
  // The wait for the game is over: ends the start if it is still under way and, when this ended
  // it, tells the page (after the end) that the game did not start, with the noted reason.
  // Nothing is said when the game was seen or the start ended otherwise, which was said then.
  void lapse();

 private:
  std::shared_ptr<App> app_;
  std::uint64_t turn_;
  std::atomic<bool> ended_{false};
  Guarded<std::string> reason_;
  Guarded<nlohmann::json> cause_;
};

}  // namespace obryn
