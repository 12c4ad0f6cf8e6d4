#pragma once
// Waiting for another thread's or process's state in tests: polls instead of guessing a sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace obryn::test {

// Polls `ready` every 50 ms until it holds; false when `limit` passed first. The limit is a
// ceiling against a hang, not a guess at how long the machine takes.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

}  // namespace obryn::test
