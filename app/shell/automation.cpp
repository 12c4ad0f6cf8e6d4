/*
 * Turns on WebKit automation for the launcher's view. Enabling it connects a handler that names
 * each new session after the program and its version. The same handler answers each of the
 * session's new-view requests with the existing view.
 */
#include "app/shell/automation.hpp"

#include <cstdio>
#include <string>

#include "obryn/build_config.hpp"

namespace obryn {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "obryn-launcher");
  unsigned v[3] = {0, 0, 0};
  // The sscanf result is unchecked: parts of launcher_version that do not read as dotted numbers
  // stay 0.
  std::sscanf(std::string(build::launcher_version).c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace obryn
