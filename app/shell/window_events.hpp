#pragma once
#include <memory>

#include "app/app.hpp"
#include "app/shell/shell.hpp"

namespace obryn {

// A close request of window `main`: ends the program with exit code 0 when `close_quits` is
// true, otherwise hides the window so the launcher stays reachable. Read on every request, so a
// changed setting applies to the next close.
void on_close_requested(const std::shared_ptr<App>& app, Shell& shell);

}  // namespace obryn
