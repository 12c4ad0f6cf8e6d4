#pragma once
#include <expected>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/shell/shell.hpp"

namespace obryn {

// The set-up step: runs once on the loop thread after the window is built and before the page
// can call any command. A failure ends the program before anything is served.
std::expected<void, std::string> setup_app(const std::shared_ptr<App>& app, Shell& shell);

}  // namespace obryn
