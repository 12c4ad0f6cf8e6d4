#include "app/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"

namespace obryn {

namespace {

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
  copy_file_at(in.get(), to->dir.get(), to->name, backup_temp_prefix(to->name), st.st_mode & 0777);
}

}  // namespace

void back_up_before_install(const std::filesystem::path& game, std::string_view id, const Manifest& manifest,
                            const State& recorded) {
  const std::string backup = backup_rel(id);
  if (backup.empty()) return;
  auto dir = GameDir::open(game);
  if (!dir) return;
  std::unordered_set<std::string_view> own;
  for (const auto& file : recorded.files) own.insert(file.path);
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos || own.contains(file.path)) continue;
    back_up_one(*dir, file.path, backup);
  }
}

}  // namespace obryn
