#pragma once
// The `net` event: text lines about mirror attempts that the page shows as they happen.
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"

namespace obryn {

// Emits `net` with `text` as a JSON string; a failure to emit is ignored.
void emit_net_text(const App& app, const std::string& text);

// A mirror-list logger that sends every line it is given as a `net` event. It keeps its own
// handle of `app`, so it may outlive the caller's.
std::function<void(const std::string&)> emit_net_line(std::shared_ptr<App> app);

}  // namespace obryn
