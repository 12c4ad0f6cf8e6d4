/*
 * Runs the desktop folder chooser for a worker thread. pick_folder posts the dialog's creation to
 * the event loop and blocks on a future. on_response, fired by the dialog's response signal,
 * fulfils the promise with the chosen local path or nothing, then frees the heap Pending and the
 * dialog; Pending belongs to that handler from the post on.
 */
#include "app/shell/folder_picker.hpp"

#include <gtk/gtk.h>

#include <future>

namespace obryn {

namespace {

struct Pending {
  std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Only a local path counts; a remote location has no file name.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  pending->answer.set_value(std::move(chosen));
  delete pending;
  g_object_unref(dialog);
}

}  // namespace

std::optional<std::filesystem::path> GtkFolderPicker::pick_folder() {
  // Called from a worker: the dialog itself lives on the event-loop thread.
  if (!loop_ || loop_->is_main_thread()) return std::nullopt;
  auto* pending = new Pending;
  auto answer = pending->answer.get_future();
  loop_->post([this, pending] {
    GtkWindow* parent = parent_ ? parent_() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

}  // namespace obryn
