#include "core/util/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  const std::filesystem::path target = folder / name;
  std::string temp = (folder / ("." + name + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("cannot create a temporary file in " + folder.string() + ": " +
                           std::strerror(errno));
  }
  auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    std::string failure = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(failure);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush " + temp);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("cannot close " + temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target.string());
  // The rename itself survives a power cut only once the folder is flushed too.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace obryn
