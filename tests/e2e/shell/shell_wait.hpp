#pragma once
// Waiting on the real shell's main loop, shared by the tests that drive the shell in-process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app/shell/shell.hpp"

namespace obryn::test {

// Runs the loop until `done` holds or the time is up. The default is only a ceiling against a
// hang, long enough for a page that loads beside other windows on a busy machine.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 60000) {
  bool expired = false;
  guint timer = g_timeout_add(timeout_ms, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Loads the embedded page into the shell's window, shows it and waits until the page has loaded.
inline bool load_and_show(Shell& shell) {
  bool loaded = false;
  gulong id = g_signal_connect(shell.web_view(), "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                               }),
                               &loaded);
  shell.load_page();
  shell.show_main_window();
  const bool done = spin_until([&] { return loaded; });
  g_signal_handler_disconnect(shell.web_view(), id);
  return done;
}

}  // namespace obryn::test
