#pragma once
// The constant configuration the shell is built from: the window `main`, the page's files,
// the window icon and the self-updater's settings.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/shell/page/page_assets.hpp"

namespace obryn {

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool resizable = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order
  std::string pubkey;                  // base64 minisign public-key text
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
};

inline constexpr int window_icon_side = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_side * window_icon_side * 4>;  // RGBA

struct AppContext {
  AppConfig app_config;
  PageAssetTable assets;
  WindowIcon icon;

  const WindowConfig* window(std::string_view label) const;
};

// The same value on every call; reports no failure.
AppContext make_app_context(const PageAssetTable& page_assets);

// The launcher's emblem, drawn in code so that no image decoder is involved.
WindowIcon make_window_icon();

}  // namespace obryn
