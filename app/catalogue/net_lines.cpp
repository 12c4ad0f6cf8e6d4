#include "app/catalogue/net_lines.hpp"

#include <exception>

#include "core/util/community_log.hpp"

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
    // Why a mirror failed stays in the diagnostic log: the page's line only names the mirror.
    if (line.starts_with("fail\t")) {
      std::string failed = line.substr(5);
      if (auto tab = failed.find('\t'); tab != std::string::npos) failed.replace(tab, 1, ": ");
      community_log("mirror " + failed);
    }
  };
}

}  // namespace obryn
