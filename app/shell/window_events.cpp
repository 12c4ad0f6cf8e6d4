/*
 * Turns window, tray and second-start events into Shell calls; no handler keeps state of its own.
 */
#include "app/shell/window_events.hpp"

namespace obryn {

void on_close_requested(const std::shared_ptr<App>& app, Shell& shell) {
  // Only an explicit true quits: an unset setting hides the window, like false.
  const bool quits = app->settings.with([](const Settings& s) { return s.close_quits == true; });
  if (quits)
    shell.quit(0);
  else
    shell.hide_main_window();
}

void on_tray_menu(Shell& shell, const std::string& id) {
  if (id == "open")
    shell.show_main_window();
  else if (id == "quit")
    shell.quit(0);
}

void on_tray_icon(Shell& shell, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == 1 && event.released)
    shell.show_main_window();
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) {
  shell.show_main_window();
}

}  // namespace obryn
