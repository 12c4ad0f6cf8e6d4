#include "app/game/clean_junk.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/game/game_dir.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/junk.hpp"

namespace obryn {
namespace {

std::uint64_t unix_seconds(const Clock& clock) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

Answer cmd_clean_junk(const std::shared_ptr<App>& app, const Args&) {
  if (auto guard = game_busy_guard(*app); !guard) return std::unexpected(guard.error());
  auto game = resolve_game_dir(*app);
  if (!game) return std::unexpected("game folder not found");

  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  std::vector<AddonFacts> addons = config ? addon_facts_of(config->components) : std::vector<AddonFacts>{};
  std::map<std::string, bool> choices = app->settings.with([](const Settings& s) { return s.components; });

  auto result = clean_game_folder(*game, addons, choices,
                                  unix_seconds(app->services.clock ? *app->services.clock : *system_clock()),
                                  *app->services.disk);
  if (!result) return std::unexpected(result.error().display());
  return nlohmann::json{{"backup", result->backup}, {"moved", result->moved}, {"uninjected", result->uninjected}};
}

}  // namespace obryn
