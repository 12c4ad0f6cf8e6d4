#pragma once
#include "app/runtime/main_loop.hpp"

namespace obryn {

// One detached thread per task: command bodies block on network and disk, and one slow job
// must never hold up another.
class ThreadTaskPool final : public TaskPool {
 public:
  void spawn(std::function<void()> fn) override;
};

}  // namespace obryn
