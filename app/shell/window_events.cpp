#include "app/shell/window_events.hpp"

namespace obryn {

void on_close_requested(const std::shared_ptr<App>& app, Shell& shell) {
  const bool quits = app->settings.with([](const Settings& s) { return s.close_quits == true; });
  if (quits)
    shell.quit(0);
  else
    shell.hide_main_window();
}

}  // namespace obryn
