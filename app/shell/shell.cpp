/*
 * Builds and runs the program's one window. The constructor wires together a tuned web context
 * serving the page scheme, a content manager carrying the bridge, and a web view placed in window
 * "main". Close requests for that window become a handler call or a hide. load_page must follow
 * construction for anything to appear. run drives the GTK loop until quit records an exit code and
 * leaves it.
 */
#include "app/shell/shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/shell/automation.hpp"
#include "app/shell/frame_probe.hpp"
#include "app/shell/scheme.hpp"
#include "app/shell/web_tuning.hpp"
#include "app/shell/window.hpp"

namespace obryn {

Shell::Shell(const AppContext& context, std::shared_ptr<MainLoop> loop,
             PageBridge::Dispatch dispatch, ShellOptions options)
    : context_(context) {
  // The context must describe window "main"; the pointer is used here and in load_page without a
  // check.
  const WindowConfig* config = context_.window("main");
  web_context_ = new_tuned_web_context();
  register_page_scheme(web_context_, context_.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is installed into the content manager before the view exists, so the view is
  // created with it.
  bridge_ = PageBridge::install(content, std::move(loop), std::move(dispatch));
  WebKitWebsitePolicies* policies = new_page_policies();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", content,
                                       "website-policies", policies,
                                       "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                       nullptr));
  // Both were handed to the view as construction properties, so only the local references are
  // released here.
  g_object_unref(policies);
  g_object_unref(content);
  tune_view_settings(view_, options.automation);
  bridge_->attach(view_);
  install_frame_probe(view_);
  confine_to_page(view_);
  if (options.automation) {
    enable_automation(web_context_, view_);
    // A WebDriver session that closes its window ends the program, as a browser would.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<Shell*>(self)->quit(0);
                     }),
                     this);
  }

  window_ = build_window(*config, context_.icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete), this);
}

Shell::~Shell() {
  // The bridge is released first, while the view it was attached to still exists.
  bridge_.reset();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (web_context_) g_object_unref(web_context_);
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->on_close_)
    shell->on_close_(*shell);
  else
    shell->hide_main_window();
  return TRUE;  // the window is never destroyed while the program runs
}

void Shell::load_page() {
  const WindowConfig* config = context_.window("main");
  std::string uri = std::string(page_scheme) + "://" + page_host + "/" + config->page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Shell::show_main_window() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Shell::hide_main_window() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void Shell::quit(int code) {
  exit_code_ = code;
  // Inside gtk_main only the loop ends, and run returns the stored code. Otherwise output is
  // flushed and _exit ends the process at once, skipping static destructors.
  if (gtk_main_level() > 0) {
    gtk_main_quit();
    return;
  }
  std::fflush(nullptr);
  _exit(code);
}

int Shell::run() {
  gtk_main();
  return exit_code_;
}

}  // namespace obryn
