#pragma once
#include <filesystem>
#include <optional>

namespace obryn {

// The desktop's folder-choosing dialog. Blocks the calling worker (never the event loop) until
// the user answers; none when the dialog was cancelled or the choice is not a local path.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
};

}  // namespace obryn
