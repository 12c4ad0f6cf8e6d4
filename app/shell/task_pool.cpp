#include "app/shell/task_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace obryn {

void ThreadTaskPool::spawn(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "task failed\n");
      }
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot start is a broken assumption of the whole program.
    std::fprintf(stderr, "unable to start a task thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace obryn
