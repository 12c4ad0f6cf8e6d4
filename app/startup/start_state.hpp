#pragma once
#include <filesystem>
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

// news.json of `folder`: a JSON array of release-note items, else empty.
std::vector<nlohmann::json> read_release_news(const std::filesystem::path& folder);

}  // namespace obryn
