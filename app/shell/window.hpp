#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/page/app_context.hpp"

namespace obryn {

// The compiled-in window icon as a pixbuf (the caller owns the reference).
GdkPixbuf* icon_pixbuf(const WindowIcon& icon);

// A top-level window from its configuration: title, default and minimum size, centred,
// with the program's icon.
GtkWindow* build_window(const WindowConfig& config, const WindowIcon& icon);

// The view shows the page and nothing else: navigation away from the page's scheme and every
// request for a new window are refused.
void confine_to_page(WebKitWebView* view);

}  // namespace obryn
