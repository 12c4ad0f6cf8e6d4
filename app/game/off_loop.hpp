#pragma once
// File work that must not hold the window (copies of the player's files back, flushes, hashes of
// shared files): done on the task pool, its outcome handed back to the event loop. With no loop
// or pool to hand it to (a body driven straight from a test), both run on the caller's thread.
#include <functional>
#include <memory>
#include <utility>

#include "app/app.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

// `work` must not throw: it runs where nobody would catch it.
template <class T>
void off_loop(const App& app, std::function<T()> work, std::function<void(T)> then) {
  const std::shared_ptr<MainLoop> loop = app.services.main_loop;
  const std::shared_ptr<TaskPool> tasks = app.services.tasks;
  if (!loop || !tasks) return then(work());
  tasks->spawn([loop, work = std::move(work), then = std::move(then)] {
    auto done = std::make_shared<T>(work());
    loop->post([then, done] { then(std::move(*done)); });
  });
}

}  // namespace obryn
