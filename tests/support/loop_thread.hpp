#pragma once
// An event loop of its own for tests: posted work runs in order on one thread, as on the
// shell's loop, so a test can see whether the loop was free while something else waited.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/runtime/main_loop.hpp"

namespace obryn::test {

class LoopThread : public MainLoop {
 public:
  LoopThread();
  // Runs what was posted before, then stops.
  ~LoopThread() override;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  void post(std::function<void()> fn) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

  // Posts `fn` and waits until it has run; false when the loop did not reach it in `seconds`.
  bool run(std::function<void()> fn, double seconds = 10);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace obryn::test
