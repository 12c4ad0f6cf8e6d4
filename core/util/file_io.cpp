/*
 * Wraps the lower file layer's whole-file read and in-folder replacement so that each failure
 * comes back as a Disk UpdateError that names the path and the system's reason.
 */
#include "core/util/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs/read_file.hpp"
#include "core/fs/replace.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

std::expected<std::string, UpdateError> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  // Links::follow lets a link to a regular file be read through, and the size cap is passed down
  // unchanged.
  auto bytes = read_regular_file(path, Links::follow, max_bytes);
  // The error keeps the system's code and gains the path, worded "path: reason".
  if (!bytes) return std::unexpected(UpdateError::disk(path, bytes.error()));
  return std::move(*bytes);
}

std::expected<void, UpdateError> write_file_atomic(const std::filesystem::path& folder,
                                                   const std::string& name, std::string_view bytes) {
  // The folder is opened once as a descriptor, and replace_file_at then works on names relative to
  // it; O_DIRECTORY makes the open fail when the path is no folder.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return std::unexpected(UpdateError::disk("cannot create a temporary file in " + folder.string() +
                                             ": " + std::strerror(errno)));
  }
  // A hidden temporary of its own, readable by us only: our files may hold secrets.
  if (auto ec = replace_file_at(dir.get(), name, "." + name, bytes, 0600))
    return std::unexpected(UpdateError::disk("cannot replace " + (folder / name).string() + ": " +
                                             ec.message()));
  return {};
}

}  // namespace obryn
