#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tray.hpp"

namespace obryn {

// A close request of window `main`: ends the program with exit code 0 when `close_quits` is
// true, otherwise hides the window so the launcher stays reachable. Read on every request, so a
// changed setting applies to the next close.
void on_close_requested(const std::shared_ptr<App>& app, Shell& shell);

// The tray menu: "open" shows the window, "quit" ends the program with exit code 0 whatever
// `close_quits` says; other ids do nothing.
void on_tray_menu(Shell& shell, const std::string& id);

// The tray icon: the release of a left click shows the window; everything else does nothing.
void on_tray_icon(Shell& shell, const TrayIconEvent& event);

// A second start of the program: the running window comes back. Its arguments and working
// folder are not acted on: the program takes no options.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace obryn
