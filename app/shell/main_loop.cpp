#include "app/shell/main_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace obryn {

GlibMainLoop::GlibMainLoop() : owner_(std::this_thread::get_id()) {}

void GlibMainLoop::post(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // Idle sources of one priority run in the order they were added, so posts keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "main loop job failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "main loop job failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GlibMainLoop::is_main_thread() const { return std::this_thread::get_id() == owner_; }

}  // namespace obryn
