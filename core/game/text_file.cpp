#include "core/game/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/utf8.hpp"

namespace obryn {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  // O_NONBLOCK so a FIFO planted under the name cannot hang the caller before the type check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> result;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) <= max_bytes) {
    std::string text;
    char buf[16384];
    bool ok = true;
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (got == 0) break;
      text.append(buf, static_cast<std::size_t>(got));
      if (text.size() > max_bytes) {  // the file grew while we read it
        ok = false;
        break;
      }
    }
    if (ok && utf8::valid(text)) result = std::move(text);
  }
  ::close(fd);
  return result;
}

}  // namespace obryn
