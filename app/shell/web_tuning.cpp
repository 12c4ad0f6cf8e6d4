#include "app/shell/web_tuning.hpp"

namespace obryn {

WebKitWebContext* new_tuned_web_context() {
  WebKitWebContext* context = webkit_web_context_new();
  // One local page, no browsing: no back-forward or resource caches worth their memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void tune_view_settings(WebKitWebView* view, bool automation) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The page draws with plain CSS: the GL compositor (software GL on most desktops without a
  // driver for it) costs the web process about 150 MB and stalls the page for hundreds of
  // milliseconds while progress redraws. A WebDriver session keeps it, since the driver's
  // screenshots wait for a compositor frame that drawing without it never produces.
  if (!automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

WebKitWebsitePolicies* new_page_policies() {
  // The page's only sound is the chat's mention beep. Under the engine's default policy an audio
  // output may only start after a pointer press, and creating one on the press sets up the web
  // process's audio pipeline on its main thread: the page stalled for about 200 ms on the
  // player's first click (often Play). Allowed, the output is made when a beep is first due.
  return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

}  // namespace obryn
