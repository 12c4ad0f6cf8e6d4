#include "app/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

namespace {

bool copy_fd(int in, int out) {
  std::array<char, 1 << 16> buffer;
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    std::size_t off = 0;
    while (off < static_cast<std::size_t>(got)) {
      ssize_t w = ::write(out, buffer.data() + off, static_cast<std::size_t>(got) - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      off += static_cast<std::size_t>(w);
    }
  }
}

// One file: source and backup both reached without links; the copy lands under its name only
// once it is whole on disk.
void back_up_one(const GameDir& dir, const std::string& path, const std::string& backup_rel) {
  auto from = dir.locate(path, false);
  if (!from || !is_regular_file_at(from->dir.get(), from->name)) return;
  auto to = dir.locate(backup_rel + "/" + path, true);
  if (!to) return;
  struct stat st{};
  if (::fstatat(to->dir.get(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;

  UniqueFd in(::openat(from->dir.get(), from->name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string temp = to->name + ".obrynbak";
  ::unlinkat(to->dir.get(), temp.c_str(), 0);
  UniqueFd out(::openat(to->dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        st.st_mode & 0777));
  if (!out) return;
  bool ok = copy_fd(in.get(), out.get()) && ::fsync(out.get()) == 0;
  out = UniqueFd();
  if (!ok || ::renameat(to->dir.get(), temp.c_str(), to->dir.get(), to->name.c_str()) != 0) {
    ::unlinkat(to->dir.get(), temp.c_str(), 0);
  }
}

}  // namespace

void back_up_before_first_install(const std::filesystem::path& game, std::string_view id,
                                  const Manifest& manifest) {
  std::string clean = sanitize_id(id);
  if (clean.empty()) return;
  auto dir = GameDir::open(game);
  if (!dir) return;
  const std::string backup_rel = std::string(kStateFolder) + "/backup/" + clean;
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos) continue;
    back_up_one(*dir, file.path, backup_rel);
  }
}

}  // namespace obryn
