/*
 * Two Loop commands reach the desktop: one hands the tray menu's texts to the tray, and the other
 * opens a page-given link through the desktop opener after checking its scheme.
 */
#include "app/commands/desktop_commands.hpp"

#include "app/app.hpp"

namespace obryn {

Answer cmd_set_tray_labels(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(open, args.text("open"));
  OBRYN_ARG(quit, args.text("quit"));
  // Before the tray exists, the labels are dropped and the call still answers null.
  if (app->services.tray) app->services.tray->set_labels(open, quit);
  return nullptr;
}

Answer cmd_open_url(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(url, args.text("url"));
  // The prefix check is case-sensitive, so only lower-case https, http and steam links reach the
  // opener.
  if (!url.starts_with("https://") && !url.starts_with("http://") &&
      !url.starts_with("steam://")) {
    return std::unexpected("unsupported link");
  }
  if (!app->services.opener) return std::unexpected("no desktop handler for links");
  if (auto r = app->services.opener->open(url); !r) return std::unexpected(r.error());
  return nullptr;
}

}  // namespace obryn
