#include "app/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"

namespace obryn {

namespace {

void drop_copy(const GameDir& dir, const std::string& copy) {
  if (auto at = dir.locate(copy, false)) (void)unlink_at(at->dir.get(), at->name);
}

// One file: source and backup both reached without links; the copy lands under its name only
// once it is whole on disk, replacing a stale copy. Nothing at the path to copy: a stale copy
// there goes.
void back_up_one(const GameDir& dir, const std::string& path, const std::string& copy) {
  auto from = dir.locate(path, false);
  UniqueFd in;
  struct stat st {};
  if (from) in = UniqueFd(::openat(from->dir.get(), from->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return drop_copy(dir, copy);
  auto to = dir.locate(copy, true);
  if (!to) return;
  copy_file_at(in.get(), to->dir.get(), to->name, backup_temp_prefix(to->name), st.st_mode & 0777);
}

}  // namespace

void back_up_before_install(const std::filesystem::path& game, std::string_view id, const Manifest& manifest,
                            const State& recorded) {
  const std::string backup = backup_rel(id);
  const auto target = component_target(game, id);
  if (backup.empty() || !target) return;
  auto dir = GameDir::open(game);
  if (!dir) return;
  give_back_unlisted(*dir, id, manifest);
  std::unordered_set<std::string_view> own;
  for (const auto& file : recorded.files) own.insert(file.path);
  const auto others = recorded_elsewhere(*dir, *target);
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos || own.contains(file.path)) continue;
    const std::string copy = backup + "/" + file.path;
    // Another install's file: the backup that holds the player's copy of it is that install's.
    if (others.contains(file.path)) {
      drop_copy(*dir, copy);
      continue;
    }
    back_up_one(*dir, file.path, copy);
  }
}

}  // namespace obryn
