#pragma once
#include <functional>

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

}  // namespace obryn
