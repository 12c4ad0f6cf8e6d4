#pragma once
// The program's one window `main` with its web view, the page scheme and the bridge.
// Every method runs on the loop thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app/runtime/main_loop.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/page/app_context.hpp"

namespace obryn {

struct ShellOptions {
  // Lets a WebDriver session drive the window; only for the whole-program tests.
  bool automation = false;
};

class Shell {
 public:
  using CloseHandler = std::function<void(Shell&)>;

  // Builds window `main`, its web view and bridge from `context` (which must outlive the
  // shell); nothing is shown or loaded yet. Needs GTK to be initialised.
  Shell(const AppContext& context, std::shared_ptr<MainLoop> loop, PageBridge::Dispatch dispatch,
        ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Called on every close request of `main` instead of closing it. Without a handler the
  // window hides.
  void set_close_handler(CloseHandler handler) { on_close_ = std::move(handler); }

  // Loads the page's "index.html".
  void load_page();
  // Un-minimise, show, focus; each step is tried even if the one before did nothing.
  void show_main_window();
  void hide_main_window();
  // Ends the loop; run() then returns `code`. Outside a running loop the process exits.
  void quit(int code);
  // Runs the loop until quit().
  int run();

  const AppContext& context() const { return context_; }
  GtkWindow* main_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::shared_ptr<PageBridge>& bridge() const { return bridge_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  const AppContext& context_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<PageBridge> bridge_;
  CloseHandler on_close_;
  int exit_code_ = 0;
};

}  // namespace obryn
