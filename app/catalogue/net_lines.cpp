#include "app/catalogue/net_lines.hpp"

#include <exception>

namespace obryn {

void emit_net_text(const App& app, const std::string& text) {
  try {
    app.emit("net", nlohmann::json(text));
  } catch (const std::exception&) {
    // The page misses one line; the fetch goes on.
  }
}

std::function<void(const std::string&)> emit_net_line(std::shared_ptr<App> app) {
  return [app = std::move(app)](const std::string& line) {
    if (app) emit_net_text(*app, line);
  };
}

}  // namespace obryn
