#include "app/game/hotkeys_commands_order.hpp"

#include <utility>

namespace obryn {

void KeyFileWrites::push(TaskPool* tasks, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
  }
  // One task runs the jobs until none is left; the queue lives as long as that task.
  auto self = shared_from_this();
  if (tasks == nullptr) return self->drain();
  tasks->spawn([self] { self->drain(); });
}

void KeyFileWrites::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace obryn
