// The folder chooser behind pick_game_dir, answered by the test from inside the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/shell/folder_picker.hpp"
#include "app/shell/main_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// How the test answers the dialog: `response` goes to it, `folder` is selected first unless it is
// empty, and `asked` is mutable because the poll callback only holds a const pointer yet must
// record that it already asked.
struct Answer {
  gint response;
  std::string folder;
  mutable bool asked = false;
};

// Returns the last visible file chooser among the toplevel windows, or null; g_list_free releases
// only the list nodes, not the windows.
GtkFileChooser* open_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = all; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER(w->data);
    }
  }
  g_list_free(all);
  return found;
}

// Picks from a worker while the loop runs here; the test answers the dialog once it shows.
std::optional<fs::path> pick_answering(const Answer& answer) {
  auto loop = std::make_shared<GlibMainLoop>();
  GtkFolderPicker picker(loop);
  // pick_folder runs on a worker while gtk_main runs below; its idle callback quits gtk_main on
  // the loop thread once the worker has an answer.
  auto result = std::async(std::launch::async, [&] {
    auto chosen = picker.pick_folder();
    g_idle_add(+[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
    return chosen;
  });
  // Every 50 ms, does nothing until a visible folder-selecting chooser is up, then answers it once
  // and removes itself.
  guint poll = g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* a = static_cast<const Answer*>(data);
    GtkFileChooser* chooser = open_chooser();
    if (chooser == nullptr) return G_SOURCE_CONTINUE;
    if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) return G_SOURCE_CONTINUE;
    if (!a->folder.empty()) {
      // The chooser loads folders in the background: ask once, answer when it took the choice.
      if (!a->asked) gtk_file_chooser_set_filename(chooser, a->folder.c_str());
      a->asked = true;
      gchar* now = gtk_file_chooser_get_filename(chooser);
      // Ready only when the chooser reports exactly the requested folder, e.g. dir/game.
      const bool ready = now != nullptr && a->folder == now;
      g_free(now);
      if (!ready) return G_SOURCE_CONTINUE;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), a->response);
    return G_SOURCE_REMOVE;
  }, const_cast<Answer*>(&answer));
  // A ceiling of 20 s quits the loop if the dialog never shows; result.get() still waits for the
  // worker.
  guint guard = g_timeout_add(20000, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  // Either source may already have removed itself, so each is removed only if it still exists.
  if (g_main_context_find_source_by_id(nullptr, poll)) g_source_remove(poll);
  if (g_main_context_find_source_by_id(nullptr, guard)) g_source_remove(guard);
  return result.get();
}

class FolderPickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(FolderPickerTest, ChosenFolderOrNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "game");
  EXPECT_EQ(pick_answering({GTK_RESPONSE_CANCEL, ""}), std::nullopt);
  EXPECT_EQ(pick_answering({GTK_RESPONSE_ACCEPT, (dir / "game").string()}), dir / "game");
}

TEST_F(FolderPickerTest, NeverBlocksTheLoopThread) {
  GtkFolderPicker picker(std::make_shared<GlibMainLoop>());
  // Called here, with no loop running, pick_folder must answer nullopt rather than wait for a
  // dialog.
  EXPECT_EQ(picker.pick_folder(), std::nullopt);
}

}  // namespace
}  // namespace obryn
