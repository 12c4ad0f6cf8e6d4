#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "core/util/threads.hpp"

namespace obryn {

// The event-loop thread: work handed over from other threads runs there in order.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
};

// Runs asynchronous command bodies on blocking workers; a long job must not hold up the others.
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void spawn(std::function<void()> fn) = 0;
};

// Work its caller does not wait for: on the pool when there is one, so whoever owns the pool
// decides its threads' lifetime (tests join theirs), else on a thread of its own.
inline void run_in_background(const std::shared_ptr<TaskPool>& tasks, std::function<void()> body) {
  if (tasks) {
    tasks->spawn(std::move(body));
  } else {
    spawn_detached(std::move(body));
  }
}

}  // namespace obryn
