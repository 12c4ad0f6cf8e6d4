#pragma once
#include <functional>
#include <memory>
#include <utility>

namespace obryn {

// The event-loop thread: work handed over from other threads runs there in order.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
};

// The one way app code starts work it does not wait for: asynchronous command bodies and the
// long-lived loops alike run here, on blocking workers; a long job must not hold up the others.
// Whoever owns the pool decides its threads' lifetime (tests join theirs).
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void spawn(std::function<void()> fn) = 0;
};

}  // namespace obryn
