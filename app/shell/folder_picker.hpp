#pragma once
// The desktop's folder chooser (a portal dialog where the desktop offers one), run on the
// event-loop thread while the asking worker waits.
#include <memory>

#include "app/runtime/folder_picker.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

class GtkFolderPicker final : public FolderPicker {
 public:
  explicit GtkFolderPicker(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}
  std::optional<std::filesystem::path> pick_folder() override;

 private:
  std::shared_ptr<MainLoop> loop_;
};

}  // namespace obryn
