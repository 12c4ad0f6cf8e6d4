/*
 * Runs a body on a detached thread and reports any exception to stderr, so none escapes the thread
 * and ends the program.
 */
#include "core/util/threads.hpp"

namespace obryn {

void spawn_detached(std::function<void()> body) {
  start_thread_or_die([body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background thread failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "background thread failed\n");
    }
  }).detach();
}

}  // namespace obryn
