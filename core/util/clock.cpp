#include "core/util/clock.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "core/util/threads.hpp"

namespace obryn {

void Clock::call_after(std::chrono::milliseconds length, std::function<void()> fn) const {
  system_clock()->call_after(length, std::move(fn));
}

// Due times in order; the thread sleeps until the first of them or until an earlier one comes.
// It lives as long as the process: it holds the queue, so the clock may go before it.
struct SystemClock::Timers {
  std::mutex mutex;
  std::condition_variable changed;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
  bool started = false;

  static void run(const std::shared_ptr<Timers>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->due.empty()) {
        self->changed.wait(lock);
        continue;
      }
      const auto at = self->due.begin()->first;
      if (std::chrono::steady_clock::now() < at) {
        self->changed.wait_until(lock, at);
        continue;
      }
      std::function<void()> fn = std::move(self->due.begin()->second);
      self->due.erase(self->due.begin());
      lock.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "timer failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "timer failed\n");
      }
      lock.lock();
    }
  }
};

SystemClock::SystemClock() : timers_(std::make_shared<Timers>()) {}

void SystemClock::call_after(std::chrono::milliseconds length, std::function<void()> fn) const {
  const auto at = std::chrono::steady_clock::now() + length;
  bool start = false;
  {
    std::lock_guard lock(timers_->mutex);
    timers_->due.emplace(at, std::move(fn));
    start = !std::exchange(timers_->started, true);
  }
  timers_->changed.notify_one();
  if (start) spawn_detached([timers = timers_] { Timers::run(timers); });
}

}  // namespace obryn
