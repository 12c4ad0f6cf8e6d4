/*
 * Builds the shell's fixed AppContext: one window labelled main with its page, title and sizes;
 * the updater endpoints split from the build's list; the public key with trailing line ends
 * trimmed; the given page assets; and the drawn icon. window looks a configuration up by label,
 * returning a pointer into app_config.windows or null.
 */
#include "app/shell/page/app_context.hpp"

#include <algorithm>
#include <string_view>

#include "obryn/build_config.hpp"
#include "core/util/text_list.hpp"

namespace obryn {

namespace {


// The pubkey is stored with a trailing line feed in some release setups.
std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  auto it = std::find_if(app_config.windows.begin(), app_config.windows.end(),
                         [&](const WindowConfig& w) { return w.label == label; });
  return it == app_config.windows.end() ? nullptr : &*it;
}

AppContext make_app_context(const PageAssetTable& page_assets) {
  AppContext ctx;
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Obryn Launcher";
  main.width = 1120;
  main.height = 700;
  main.min_width = 900;
  main.min_height = 600;
  main.centered = true;
  ctx.app_config.windows.push_back(std::move(main));
  ctx.app_config.updater.endpoints = split_list(build::updater_endpoints);
  ctx.app_config.updater.pubkey = trimmed(build::updater_pubkey);

  ctx.assets = page_assets;
  ctx.icon = make_window_icon();
  return ctx;
}

}  // namespace obryn
