#pragma once
// A thread that cannot be started is a broken assumption: the program ends with the reason.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace obryn {

template <class F>
std::thread start_thread_or_die(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace obryn
