#pragma once
// Wall time, monotonic time, waiting and timers behind one small interface, so code with timers
// and minimum intervals runs in tests against a clock the test sets by hand.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace obryn {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds length) const = 0;
  // Calls `fn` once, when `length` has passed on this clock, and keeps no thread of the
  // caller's waiting meanwhile. `fn` may run on any thread, the caller's included when no time
  // has to pass: it must be short and take no lock its caller may hold. By default the timer
  // runs on real time (`system_clock()`'s); a clock that fakes time fakes its timers too.
  virtual void call_after(std::chrono::milliseconds length, std::function<void()> fn) const;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds length) const override {
    std::this_thread::sleep_for(length);
  }
  // Every timer of the clock waits on one thread, started with the first.
  void call_after(std::chrono::milliseconds length, std::function<void()> fn) const override;

 private:
  struct Timers;
  std::shared_ptr<Timers> timers_;
};

// The real clock, one for the whole process.
inline const std::shared_ptr<const Clock>& system_clock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace obryn
