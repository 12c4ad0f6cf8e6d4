/*
 * Runs posted jobs one at a time, in posting order, on one worker thread; post appends to a
 * mutex-guarded queue and wakes it, and run also waits for the job to finish.
 */
#include "tests/support/loop_thread.hpp"

#include <chrono>
#include <memory>

namespace obryn::test {

LoopThread::LoopThread() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Returns only once the queue is empty, so jobs posted before stopping still run.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Unlocked while the job runs, so a job can post more work without deadlock.
      lock.unlock();
      job();
      lock.lock();
    }
  });
}

LoopThread::~LoopThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void LoopThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

bool LoopThread::run(std::function<void()> fn, double seconds) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
  };
  // Shared so that a job finishing after run timed out still writes to live state.
  auto done = std::make_shared<Done>();
  post([fn = std::move(fn), done] {
    fn();
    std::lock_guard lock(done->mutex);
    done->ran = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return done->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done->ran; });
}

}  // namespace obryn::test
