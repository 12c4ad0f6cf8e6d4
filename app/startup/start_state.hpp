#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/settings/settings.hpp"

namespace obryn {

struct LauncherConfig;

// What the program start loads before the window opens: settings.json, the cached catalogue
// when its signature holds, news.json, and whether the game already runs. Every missing or
// unusable file falls back silently to its empty default.
struct StartState {
  Settings settings;
  std::shared_ptr<const LauncherConfig> config;
  std::vector<nlohmann::json> release_news;
  bool game_running = false;
};

StartState load_start_state();

}  // namespace obryn
