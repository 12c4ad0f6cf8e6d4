#pragma once
// Wall time, monotonic time and waiting behind one small interface, so code with timers and
// minimum intervals runs in tests against a clock the test sets by hand.
#include <chrono>
#include <memory>
#include <thread>

namespace obryn {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds length) const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds length) const override {
    std::this_thread::sleep_for(length);
  }
};

// The real clock, one for the whole process.
inline const std::shared_ptr<const Clock>& system_clock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace obryn
