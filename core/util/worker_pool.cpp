/*
 * Runs jobs on a fixed set of threads that share one mutex-guarded queue. submit counts each job
 * into busy_ as it queues it, and a worker lowers busy_ only after the job returns, so wait_below,
 * sleeping on idle_, sees queued and running jobs alike. The destructor sets closing_, and workers
 * drain the queue before they exit.
 */
#include "core/util/worker_pool.hpp"

#include <sched.h>

#include "core/util/threads.hpp"

namespace obryn {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first; if it cannot be read or counts zero, the hardware count is
  // used, with 0 read as 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.push_back(start_thread_or_die([this, i] { loop(i); }));
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ++busy_;
  }
  work_.notify_one();
}

void WorkerPool::wait_below(std::size_t n) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return busy_ < n; });
}

void WorkerPool::loop(std::size_t worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job(worker);
    // Destroys the job's captures before the lock is retaken and before busy_ drops, so a waiter
    // never wakes while they still live.
    job = nullptr;
    lock.lock();
    --busy_;
    idle_.notify_all();
  }
}

}  // namespace obryn
