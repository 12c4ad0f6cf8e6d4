#pragma once
// The desktop's folder chooser (a portal dialog where the desktop offers one), run on the
// event-loop thread while the asking worker waits.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/runtime/folder_picker.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

class GtkFolderPicker final : public FolderPicker {
 public:
  explicit GtkFolderPicker(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}
  std::optional<std::filesystem::path> pick_folder() override;
  // The window the dialog belongs to; set once on the event-loop thread after the shell exists.
  void set_parent(std::function<GtkWindow*()> parent) { parent_ = std::move(parent); }

 private:
  std::shared_ptr<MainLoop> loop_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace obryn
