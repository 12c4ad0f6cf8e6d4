// Window `main` and its close rule, in this process under the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "app/app.hpp"
#include "app/process_state.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page/app_context.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/window_events.hpp"

namespace obryn {
namespace {

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  std::shared_ptr<App> app_with(std::optional<bool> close_quits) {
    Settings s;
    s.close_quits = close_quits;
    AppServices services;
    services.process = std::make_shared<ProcessState>();
    return std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, std::move(services));
  }

  // Asks `main` to close from inside the running loop, as the desktop would, and reports
  // whether the loop ended (with its exit code) or went on once `app` had handled the close.
  // Nothing is timed: the loop is let go only after the handler ran, and the one timer is a
  // ceiling against a close that never arrives.
  std::optional<int> close_once(Shell& shell, const std::shared_ptr<App>& app) {
    struct Watch {
      bool handled = false;
      bool went_on = false;
      bool timed_out = false;
      guint let_go = 0;
    };
    auto watch = std::make_shared<Watch>();
    shell.set_close_handler([app, watch](Shell& s) {
      on_close_requested(app, s);
      watch->handled = true;
      // Queued after the handler returned: when the handler ended the loop, this never runs.
      watch->let_go = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer w) -> gboolean {
        (*static_cast<std::shared_ptr<Watch>*>(w))->went_on = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }, new std::shared_ptr<Watch>(watch), +[](gpointer w) { delete static_cast<std::shared_ptr<Watch>*>(w); });
    });
    // The idle close holds its own reference: the window outlives the callback, however late.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer w) -> gboolean {
      gtk_window_close(GTK_WINDOW(w));
      return G_SOURCE_REMOVE;
    }, g_object_ref(shell.main_window()), g_object_unref);
    guint ceiling = g_timeout_add_seconds(60, +[](gpointer w) -> gboolean {
      static_cast<Watch*>(w)->timed_out = true;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, watch.get());
    const int code = shell.run();
    // No source that points at `watch` outlives this call.
    if (!watch->timed_out) g_source_remove(ceiling);
    if (watch->handled && !watch->went_on) g_source_remove(watch->let_go);
    EXPECT_TRUE(watch->handled) << "the close never reached the handler";
    if (watch->went_on || !watch->handled) return std::nullopt;
    return code;
  }

  const AppContext context_ = make_app_context(page_assets());
};

TEST_F(ShellWindowTest, MainHasItsTitleAndIcon) {
  Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
  EXPECT_STREQ(gtk_window_get_title(shell.main_window()), "Obryn Launcher");
  GdkPixbuf* icon = gtk_window_get_icon(shell.main_window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
}

TEST_F(ShellWindowTest, CloseHidesUnlessCloseQuitsIsTrue) {
  for (std::optional<bool> setting : {std::optional<bool>(), std::optional<bool>(false)}) {
    Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
    auto app = app_with(setting);
    shell.show_main_window();
    EXPECT_EQ(close_once(shell, app), std::nullopt) << "the loop ended";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell.main_window())));
    // Hidden, not destroyed: it comes back.
    shell.show_main_window();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.main_window())));
  }
}

TEST_F(ShellWindowTest, CloseEndsTheLoopWithCodeZeroWhenCloseQuitsIsTrue) {
  Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
  auto app = app_with(true);
  shell.show_main_window();
  EXPECT_EQ(close_once(shell, app), 0);
}

TEST_F(ShellWindowTest, CloseQuitsIsReadOnEveryClose) {
  Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
  auto app = app_with(std::nullopt);
  shell.show_main_window();
  EXPECT_EQ(close_once(shell, app), std::nullopt);
  app->settings.with([](Settings& s) { s.close_quits = true; });
  shell.show_main_window();
  EXPECT_EQ(close_once(shell, app), 0);
}

}  // namespace
}  // namespace obryn
