// The page harness: the launcher's embedded page in the launcher's own window, scheme and
// bridge, answered by a scripted fake back end instead of the command table. Test-only: it is
// driven by WebKitWebDriver and is never installed.
//
// Arguments: "--automation" (accepted; automation is always on) and "--size=WIDTHxHEIGHT",
// the window's inner size at start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "app/shell/bridge.hpp"
#include "app/commands/event_kinds.hpp"
#include "app/shell/event_sink.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/shell.hpp"
#include "tests/page/harness/fake_backend.hpp"
#include "tests/page/harness/harness_script.hpp"

namespace {

using obryn::harness::FakeBackend;

void run_later(int ms, std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool parse_size(const char* text, int& w, int& h) {
  return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("obryn-page-harness");
  static obryn::AppContext context = obryn::make_app_context(obryn::page_assets());
  obryn::WindowConfig& main_window = context.app_config.windows.front();
  for (int i = 1; i < argc; ++i) {
    int w = 0, h = 0;
    if (std::strncmp(argv[i], "--size=", 7) == 0 && parse_size(argv[i] + 7, w, h)) {
      main_window.width = w;
      main_window.height = h;
    }
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "page harness: cannot open display\n");
    return 1;
  }

  auto loop = std::make_shared<obryn::GlibMainLoop>();
  std::shared_ptr<FakeBackend> backend;
  obryn::Shell shell(context, loop,
                     [&backend](obryn::Invocation& call) { return backend->dispatch(call); },
                     obryn::ShellOptions{true});
  // Events take the launcher's own path to the page, batching included.
  auto events = std::make_shared<obryn::PageEventSink>(loop, obryn::app_event_kind);
  events->attach(shell.bridge());
  backend = std::make_shared<FakeBackend>(
      [events](const std::string& name, const nlohmann::json& payload) { events->emit(name, payload); },
      run_later);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell.web_view());
  WebKitUserScript* script = webkit_user_script_new(
      obryn::harness::harness_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(shell.web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer fake) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<FakeBackend*>(fake)->page_reloaded();
                   }),
                   backend.get());

  shell.load_page();
  shell.show_main_window();
  return shell.run();
}
