#include "core/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <unordered_set>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/util/last_error.hpp"

namespace obryn {

namespace {

void drop_copy(const GameDir& dir, const std::string& copy) {
  if (auto at = dir.locate(copy, false)) (void)unlink_at(at->dir.get(), at->name);
}

// Whether the game folder's file at the manifest file's path already holds its bytes.
std::expected<bool, std::error_code> holds_manifest_bytes(const AddonReading& reading, const ManifestFile& file) {
  auto opened = reading.open_players_file(file.path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return false;
  struct stat st {};
  if (::fstat((*opened)->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != file.size) return false;
  auto digest = sha256_file((*opened)->release());
  if (!digest) return std::unexpected(std::make_error_code(std::errc::io_error));
  return digest->sha256 == file.sha256;
}

// One file: source and backup both reached without links; the copy lands under its name only
// once it is whole on disk, replacing a stale copy. Nothing at the path to copy: a stale copy
// there goes.
std::error_code back_up_one(const AddonReading& reading, const std::string& path, const std::string& copy) {
  const GameDir& dir = reading.game();
  Disk& disk = reading.disk();
  auto in = reading.open_players_file(path);
  if (!in) return in.error();
  if (!*in) {
    drop_copy(dir, copy);
    return {};
  }
  struct stat st {};
  if (::fstat((*in)->get(), &st) != 0) return last_error();
  auto to = locate_made(dir, copy, disk);
  if (!to) return to.error();
  return copy_file_at((*in)->get(), to->dir.get(), to->name, backup_temp_prefix(to->name), st.st_mode & 0777, disk);
}

UpdateError not_copied(const std::string& path, std::string_view id, const std::error_code& ec) {
  return UpdateError::disk(path + ": cannot be copied into the backup of " + std::string(id) + ": " + ec.message());
}

}  // namespace

std::expected<void, UpdateError> back_up_before_install(const std::filesystem::path& game, std::string_view id,
                                                        const Manifest& manifest, Disk& disk) {
  if (backup_rel(id).empty() || !component_target(game, id)) return {};
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto reading = AddonReading::take(*dir, disk);
  if (!reading) return std::unexpected(reading.error());
  return back_up_before_install(*reading, id, manifest);
}

std::expected<void, UpdateError> back_up_before_install(AddonReading& reading, std::string_view id,
                                                        const Manifest& manifest) {
  const std::string backup = backup_rel(id);
  const GameDir& dir = reading.game();
  const auto target = component_target(dir.path(), id);
  if (backup.empty() || !target) return {};
  const AddonRecord* found = reading.addon(id);
  const bool lost_record = found && !found->record;
  std::unordered_set<std::string> own;
  if (found && found->record)
    for (const auto& file : found->record->files) own.insert(file.path);
  const auto others = recorded_elsewhere(reading, *target);
  auto copied = [&](const ManifestFile& file) {
    return file.path.find("..") == std::string::npos && !own.contains(file.path) && !others.contains(file.path);
  };

  // Every player's file the run will write over opens before anything is touched.
  for (const auto& file : manifest.files) {
    if (!copied(file)) continue;
    if (auto opened = reading.open_players_file(file.path); !opened)
      return std::unexpected(not_copied(file.path, id, opened.error()));
  }

  if (lost_record) {
    if (auto out = take_out_addon(reading, id); !out) return std::unexpected(out.error());
  }
  if (auto given = give_back_unlisted(reading, id, manifest); !given) return given;
  drop_backup_temporaries(dir, id);
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos || own.contains(file.path)) continue;
    const std::string copy = backup + "/" + file.path;
    // Another install's file: the backup that holds the player's copy of it is that install's.
    // Without a record, a file that already holds the add-on's bytes is the add-on's own.
    bool theirs = others.contains(file.path);
    if (!theirs && lost_record) {
      auto holds = holds_manifest_bytes(reading, file);
      if (!holds) return std::unexpected(not_copied(file.path, id, holds.error()));
      theirs = *holds;
    }
    std::set<std::string> copies = reading.copies(id);
    copies.erase(file.path);
    if (theirs) {
      drop_copy(dir, copy);
    } else {
      if (auto ec = back_up_one(reading, file.path, copy)) return std::unexpected(not_copied(file.path, id, ec));
      if (dir.file_status(copy)) copies.insert(file.path);
    }
    reading.set_copies(id, std::move(copies));
  }
  return {};
}

}  // namespace obryn
