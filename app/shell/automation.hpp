#pragma once
#include <webkit2/webkit2.h>

namespace obryn {

// Lets WebDriver sessions drive `view`, the one window of the program: a session's request for
// a new browsing context gets this view instead of a new one.
void enable_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace obryn
