#include "core/util/community_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/util/config_dir.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {

namespace {

// One lock for the size check, the rename and the append: two writers that both saw a full log
// would otherwise both rename, and the second rename would throw the full log away.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::int64_t unix_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

void community_log_in(const std::filesystem::path& folder, std::string_view text) {
  const std::string path = (folder / "community.log").string();
  std::lock_guard lock(log_mutex());

  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > kCommunityLogLimit) {
    // A refused rename leaves the full log in place; the entry is still written to it.
    std::rename(path.c_str(), (folder / "community.log.old").c_str());
  }

  // The whole entry goes out in one write, so entries from other processes appending to the
  // same file never land inside it. An entry quotes names from outside (a file's, a server's):
  // escaped, so that one entry is one line whatever they hold.
  std::string line = std::to_string(unix_seconds());
  line.push_back(' ');
  line.append(shown_text(text));
  line.push_back('\n');

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void community_log(std::string_view text) { community_log_in(config_dir(), text); }

}  // namespace obryn
