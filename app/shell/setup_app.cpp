#include "app/shell/setup_app.hpp"

#include "app/reach/reach_hooks.hpp"

namespace obryn {

std::expected<void, std::string> setup_app(const std::shared_ptr<App>& app, Shell&) {
  start_reachability(app);
  return {};
}

}  // namespace obryn
