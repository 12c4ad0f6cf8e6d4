#pragma once
// The game watcher looks at the process list from two threads: its own rounds and the look right
// after Proton ends. Each look is numbered when it is taken, and its answer is stored only when
// no later look's answer is: a look taken before the game ended that lands after the fresh
// "not running" must not show the game running again.
#include <atomic>
#include <cstdint>

#include "core/util/guarded.hpp"

namespace obryn {

class GameLooks {
 public:
  // The number of a look about to be taken.
  std::uint64_t take() { return taken_.fetch_add(1) + 1; }
  // Runs `store` for look `number` unless a later look's answer is stored already; answers
  // whether it ran. Answers are stored one at a time in the order of their looks.
  template <class F>
  bool store(std::uint64_t number, F&& store) {
    return newest_.with([&](std::uint64_t& newest) {
      if (number < newest) return false;
      newest = number;
      store();
      return true;
    });
  }

 private:
  std::atomic<std::uint64_t> taken_{0};
  Guarded<std::uint64_t> newest_;
};

}  // namespace obryn
