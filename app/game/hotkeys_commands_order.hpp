#pragma once
// Saves and resets of the key bindings run off the event loop, one at a time and in the order
// the player pressed them: a later save is never overtaken by an earlier one, on disk or in the
// answers the page gets. The order is taken on the loop, where the presses arrive.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/runtime/main_loop.hpp"

namespace obryn {

class KeyFileWrites : public std::enable_shared_from_this<KeyFileWrites> {
 public:
  // Runs `job` on `tasks` after every job pushed before it has ended; inline without a pool.
  void push(TaskPool* tasks, std::function<void()> job);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;  // a task is running the jobs
};

}  // namespace obryn
