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
  // whether the loop ended (with its exit code) or went on.
  std::optional<int> close_once(Shell& shell) {
    g_idle_add(+[](gpointer w) -> gboolean {
      gtk_window_close(GTK_WINDOW(w));
      return G_SOURCE_REMOVE;
    }, shell.main_window());
    // Ends the loop if the close did not.
    guint guard = g_timeout_add(500, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
    int code = shell.run();
    if (g_main_context_find_source_by_id(nullptr, guard)) {
      g_source_remove(guard);
      return code;
    }
    return std::nullopt;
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
    shell.set_close_handler([app](Shell& s) { on_close_requested(app, s); });
    shell.show_main_window();
    EXPECT_EQ(close_once(shell), std::nullopt) << "the loop ended";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell.main_window())));
    // Hidden, not destroyed: it comes back.
    shell.show_main_window();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.main_window())));
  }
}

TEST_F(ShellWindowTest, CloseEndsTheLoopWithCodeZeroWhenCloseQuitsIsTrue) {
  Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
  auto app = app_with(true);
  shell.set_close_handler([app](Shell& s) { on_close_requested(app, s); });
  shell.show_main_window();
  EXPECT_EQ(close_once(shell), 0);
}

TEST_F(ShellWindowTest, CloseQuitsIsReadOnEveryClose) {
  Shell shell(context_, std::make_shared<GlibMainLoop>(), nullptr);
  auto app = app_with(std::nullopt);
  shell.set_close_handler([app](Shell& s) { on_close_requested(app, s); });
  shell.show_main_window();
  EXPECT_EQ(close_once(shell), std::nullopt);
  app->settings.with([](Settings& s) { s.close_quits = true; });
  shell.show_main_window();
  EXPECT_EQ(close_once(shell), 0);
}

}  // namespace
}  // namespace obryn
