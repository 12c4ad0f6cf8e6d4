#pragma once
// Core's one way to start a thread (core has no task pool; app code goes through
// `AppServices::tasks`, whose production pool starts its threads here too). One that cannot be
// started is a broken assumption of the whole program: it ends with the reason instead of
// carrying on without the work, or doing the work inline.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace obryn {

// A thread its caller joins.
template <class F>
std::thread start_thread_or_die(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(nullptr);
    std::abort();
  }
}

// A detached thread whose body's exceptions are reported, never let out of the thread.
void spawn_detached(std::function<void()> body);

}  // namespace obryn
