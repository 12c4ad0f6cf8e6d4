#pragma once
// Saves and resets of the key bindings, and a game start's rebuild of the key file, run off the
// event loop one at a time and in the order the player pressed them: a later write is never
// overtaken by an earlier one, on disk or in the answers the page gets, and a game start reads
// the bindings of every save pressed before it. The order is taken on the loop, where the
// presses arrive.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime/main_loop.hpp"

namespace obryn {

class KeyFileWrites : public std::enable_shared_from_this<KeyFileWrites> {
 public:
  struct Job {
    std::function<void()> run;
    // Told why when `run` throws: the call it answers is then settled here.
    std::function<void(const std::string& why)> failed;
  };

  // Runs `job` on `tasks` after every job pushed before it has ended; inline without a pool.
  // A job that throws ends there: the next one runs all the same.
  void push(const std::shared_ptr<TaskPool>& tasks, Job job);

  // Waits until every job pushed so far has ended, or `ceiling` has passed; answers whether
  // they all ended. The program waits here before it exits, so a write the player pressed
  // lands; each file is replaced whole, so one cut by the exit leaves the file as it was.
  bool wait_idle(std::chrono::milliseconds ceiling);

 private:
  void start(const std::shared_ptr<TaskPool>& tasks);
  void drain(const std::shared_ptr<TaskPool>& tasks);
  std::optional<Job> take();
  void release(const std::shared_ptr<TaskPool>& tasks);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool draining_ = false;  // a task is running the jobs
};

}  // namespace obryn
