/*
 * Builds the main window and keeps its web view on the local page. build_window sets the title,
 * default and minimum sizes, resizability, centring and the icon from the compiled-in pixels.
 * confine_to_page hooks three view signals: navigations outside the page's origin prefix are
 * ignored, new windows are refused both in decide-policy and in "create", and a terminated web
 * process makes the view reload.
 */
#include "app/shell/window.hpp"

#include <cstring>

#include "app/shell/bridge.hpp"

namespace obryn {

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // g_bytes_new copies the pixels and the pixbuf takes its own reference to the bytes, so
  // releasing ours below leaves the pixbuf holding them.
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  // Packed RGBA with 8 bits per channel, so each row is four bytes per pixel: a side of 32 would
  // give 128-byte rows.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                window_icon_side, window_icon_side,
                                                window_icon_side * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

namespace {


// A prefix match over the whole length of page_origin_prefix; a null URI counts as off the page.
bool is_page_uri(const char* uri) {
  return uri && std::strncmp(uri, page_origin_prefix, std::strlen(page_origin_prefix)) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Only navigations and new-window requests are decided here; returning FALSE for responses and
  // other types leaves them to the engine's default handling.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_uri(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      // TRUE ends signal emission, so the decision made above is the one that stands.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returning null refuses the new view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A crashed web process would leave an empty window for the rest of the session.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

}  // namespace

GtkWindow* build_window(const WindowConfig& config, const WindowIcon& icon) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Zeroed so that only the two minimum fields, the ones GDK_HINT_MIN_SIZE selects, carry values.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  gtk_window_set_icon(window, pixbuf);
  // Also the default for windows made later; both calls take their own references, so the local
  // one is dropped.
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  return window;
}

void confine_to_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace obryn
