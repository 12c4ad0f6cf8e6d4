#include "app/shell/setup_app.hpp"

namespace obryn {

// Grows with the background services (LAN sharing, reachability, chat stream, game watcher,
// tray, release notes, usage ping).
std::expected<void, std::string> setup_app(const std::shared_ptr<App>&, Shell&) { return {}; }

}  // namespace obryn
