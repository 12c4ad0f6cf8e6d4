#pragma once
// One file a diagnostic report takes. A file of the game folder keeps the folder it was listed
// from open, and is read there by its name: a folder of the game that becomes a link between
// the listing and the reading leads nowhere else.
#include <filesystem>
#include <memory>
#include <utility>

#include "core/fs/unique_fd.hpp"

namespace obryn {

struct LogFile {
  // A file outside the game folder, opened by its path (its last piece never through a link).
  LogFile(std::filesystem::path path) : path(std::move(path)) {}
  LogFile(std::filesystem::path path, std::shared_ptr<const UniqueFd> folder)
      : path(std::move(path)), folder(std::move(folder)) {}

  std::filesystem::path path;              // names the file in the report and the sent record
  std::shared_ptr<const UniqueFd> folder;  // when set, holds the file under its file name
};

}  // namespace obryn
