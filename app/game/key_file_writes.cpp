#include "app/game/key_file_writes.hpp"

#include <exception>
#include <utility>

namespace obryn {

namespace {

// A job's failure, told to its caller. Should telling throw as well, the call cannot be
// answered at all; the line still goes on.
void run_one(KeyFileWrites::Job& job) {
  std::string why;
  try {
    job.run();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "stopped by an unexpected error";
  }
  try {
    if (job.failed) job.failed(why);
  } catch (...) {
  }
}

}  // namespace

void KeyFileWrites::push(const std::shared_ptr<TaskPool>& tasks, Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
  }
  start(tasks);
}

// One task runs the jobs until none is left; the line lives as long as that task.
void KeyFileWrites::start(const std::shared_ptr<TaskPool>& tasks) {
  auto self = shared_from_this();
  if (!tasks) return self->drain(nullptr);
  tasks->spawn([self, tasks] { self->drain(tasks); });
}

void KeyFileWrites::drain(const std::shared_ptr<TaskPool>& tasks) {
  // However this task leaves, the line is let go, or handed on while jobs wait.
  struct Release {
    KeyFileWrites& line;
    const std::shared_ptr<TaskPool>& tasks;
    ~Release() { line.release(tasks); }
  } release{*this, tasks};
  while (auto job = take()) run_one(*job);
}

std::optional<KeyFileWrites::Job> KeyFileWrites::take() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void KeyFileWrites::release(const std::shared_ptr<TaskPool>& tasks) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
      draining_ = false;
      idle_.notify_all();
      return;
    }
  }
  // A job came after the last look: the line stays held and goes on in a new task.
  start(tasks);
}

bool KeyFileWrites::wait_idle(std::chrono::milliseconds ceiling) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, ceiling, [&] { return !draining_ && jobs_.empty(); });
}

}  // namespace obryn
