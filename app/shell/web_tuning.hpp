#pragma once
// The web engine's set-up for one local page that is never browsed away from: small caches and no
// GL compositor.
#include <webkit2/webkit2.h>

namespace obryn {

// A web context whose web process frees its caches well before the page grows large.
WebKitWebContext* new_tuned_web_context();

// Turns off what the page never uses; what the page shows and does stays the same. Under
// `automation` the compositor stays, for the driver's screenshots.
void tune_view_settings(WebKitWebView* view, bool automation);

// The view's site policies, given when the view is made (they cannot change afterwards).
WebKitWebsitePolicies* new_page_policies();

}  // namespace obryn
