/*
 * Hands a target to the desktop's default handler through GIO, turning an absolute local path into
 * a file URI first. Either step's GError message comes back as the failure, or, without one, a
 * text naming the target.
 */
#include "app/shell/opener.hpp"

#include <gio/gio.h>

namespace obryn {

std::expected<void, std::string> DesktopOpener::open(const std::string& target) {
  std::string uri = target;
  if (!target.empty() && target.front() == '/') {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!file_uri) {
      std::string text = error ? error->message : "cannot open " + target;
      g_clear_error(&error);
      return std::unexpected(text);
    }
    uri = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + target;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace obryn
