#include "core/util/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs/replace.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string failure = path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return std::unexpected(failure);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& folder,
                                                   const std::string& name, std::string_view bytes) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return std::unexpected("cannot create a temporary file in " + folder.string() + ": " +
                           std::strerror(errno));
  }
  // A hidden temporary of its own, readable by us only: our files may hold secrets.
  if (auto ec = replace_file_at(dir.get(), name, "." + name, bytes, 0600))
    return std::unexpected("cannot replace " + (folder / name).string() + ": " + ec.message());
  return {};
}

}  // namespace obryn
