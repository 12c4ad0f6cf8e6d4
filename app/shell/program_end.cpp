#include "app/shell/program_end.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace obryn {

namespace {

// Xlib's connection-lost hook, reached through the library GDK has already loaded, so that the
// program needs no X headers (whose macros break the files batched after them) and runs as
// before where GDK is not on X.
using DisplayLostHandler = int (*)(void* display);
using SetDisplayLostHandler = DisplayLostHandler (*)(DisplayLostHandler);

// Set once before the hook is placed; the hook has no other way to its work.
std::function<void()>* display_lost_work = nullptr;

int on_display_lost(void*) {
  std::fprintf(stderr, "Obryn Launcher lost its connection to the display\n");
  if (display_lost_work) {
    try {
      (*display_lost_work)();
    } catch (...) {
      // The exit goes on.
    }
  }
  std::fflush(nullptr);
  // Returning would let Xlib call exit(), whose static destructors race the running threads.
  _exit(1);
}

gboolean on_quit_signal(gpointer shell) {
  static_cast<Shell*>(shell)->quit(0);
  // Kept, so that a second signal while the program ends is caught as well: the exit it would
  // cut short is the one letting the key writes land.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_on_signals(Shell& shell) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, &shell);
}

void end_after_display_loss(std::function<void()> before_exit) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") != 0) return;
  auto set = reinterpret_cast<SetDisplayLostHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
  if (!set) return;
  display_lost_work = new std::function<void()>(std::move(before_exit));
  set(&on_display_lost);
}

}  // namespace obryn
