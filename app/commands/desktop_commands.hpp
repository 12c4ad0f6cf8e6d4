#pragma once
// The commands that reach the desktop: the tray menu's texts and links opened outside.
#include "app/runtime/command.hpp"

namespace obryn {

Answer cmd_set_tray_labels(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_open_url(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
