#include "app/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "core/fs/game_dir.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"

namespace obryn {

namespace {

void drop_copy(const GameDir& dir, const std::string& copy) {
  if (auto at = dir.locate(copy, false)) (void)unlink_at(at->dir.get(), at->name);
}

// Whether the game folder's file at the manifest file's path already holds its bytes.
bool holds_manifest_bytes(const GameDir& dir, const ManifestFile& file) {
  auto opened = dir.open_file(file.path);
  if (!opened || static_cast<std::uint64_t>(opened->st.st_size) != file.size) return false;
  auto digest = sha256_file(opened->fd.release());
  return digest && digest->sha256 == file.sha256;
}

// One file: source and backup both reached without links; the copy lands under its name only
// once it is whole on disk, replacing a stale copy. Nothing at the path to copy: a stale copy
// there goes.
std::error_code back_up_one(const GameDir& dir, const std::string& path, const std::string& copy, Disk& disk) {
  auto from = dir.locate(path, false);
  UniqueFd in;
  struct stat st {};
  if (from) in = UniqueFd(::openat(from->dir.get(), from->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    drop_copy(dir, copy);
    return {};
  }
  auto to = locate_made(dir, copy, disk);
  if (!to) return to.error();
  return copy_file_at(in.get(), to->dir.get(), to->name, backup_temp_prefix(to->name), st.st_mode & 0777, disk);
}

}  // namespace

std::expected<void, UpdateError> back_up_before_install(const std::filesystem::path& game, std::string_view id,
                                                        const Manifest& manifest, Disk& disk) {
  const std::string backup = backup_rel(id);
  const auto target = component_target(game, id);
  if (backup.empty() || !target) return {};
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto record = read_state_checked(*dir, *target);
  const bool lost_record = !record;
  if (lost_record) {
    if (auto out = take_out_addon(*dir, id, disk); !out) return std::unexpected(out.error());
    record = State{};
  }
  if (auto given = give_back_unlisted(*dir, id, manifest, disk); !given) return given;
  drop_backup_temporaries(*dir, id);
  std::unordered_set<std::string_view> own;
  for (const auto& file : record->files) own.insert(file.path);
  const auto others = recorded_elsewhere(*dir, *target);
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos || own.contains(file.path)) continue;
    const std::string copy = backup + "/" + file.path;
    // Another install's file: the backup that holds the player's copy of it is that install's.
    // Without a record, a file that already holds the add-on's bytes is the add-on's own.
    if (others.contains(file.path) || (lost_record && holds_manifest_bytes(*dir, file))) {
      drop_copy(*dir, copy);
      continue;
    }
    if (auto ec = back_up_one(*dir, file.path, copy, disk))
      return std::unexpected(
          UpdateError::disk(file.path + ": cannot be copied into the backup of " + std::string(id) + ": " + ec.message()));
  }
  return {};
}

}  // namespace obryn
