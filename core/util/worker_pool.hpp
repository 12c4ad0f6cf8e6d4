#pragma once
// A few threads of our own that run jobs in the order they were handed in. Used where a
// run has many independent files to read, hash and write and one core would be the limit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace obryn {

// The CPUs this process may run on (its affinity mask, so `taskset` counts), at least 1.
std::size_t usable_cpus();

class WorkerPool {
 public:
  // A job learns which thread runs it (0 .. threads-1), so it can keep scratch space per thread.
  using Job = std::function<void(std::size_t worker)>;

  explicit WorkerPool(std::size_t threads);
  // Runs what is still queued, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }
  void submit(Job job);
  // Blocks until fewer than `n` jobs are queued or running.
  void wait_below(std::size_t n);

 private:
  void loop(std::size_t worker);
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::size_t busy_ = 0;  // queued + running
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace obryn
