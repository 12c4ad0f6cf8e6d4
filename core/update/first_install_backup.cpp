#include "core/update/first_install_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <map>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/util/community_log.hpp"
#include "core/util/last_error.hpp"

namespace obryn {

namespace {

// Deletes the stale copy `copy`; none there is done. A copy that stays is the answer: the copy
// set must not read as if it went.
std::error_code drop_copy(const AddonReading& reading, const std::string& copy) {
  auto at = reading.game().locate(copy, false);
  if (!at) return is_absent(at.error()) || at.error() == std::errc::not_a_directory ? std::error_code{} : at.error();
  auto ec = reading.disk().unlink_file_at(at->dir.get(), at->name);
  return is_absent(ec) ? std::error_code{} : ec;
}

// One file: source and backup both reached without links; the copy lands under its name only
// once it is whole on disk, replacing a stale copy. Nothing at the path to copy: a stale copy
// there goes.
std::error_code back_up_one(const AddonReading& reading, const std::string& path, const std::string& copy) {
  const GameDir& dir = reading.game();
  Disk& disk = reading.disk();
  auto in = reading.open_players_file(path);
  if (!in) return in.error();
  if (!*in) return drop_copy(reading, copy);
  struct stat st {};
  if (::fstat((*in)->get(), &st) != 0) return last_error();
  auto to = locate_made(dir, copy, disk);
  if (!to) return to.error();
  return copy_file_at((*in)->get(), to->dir.get(), to->name, backup_temp_prefix(to->name), st.st_mode & 0777, disk);
}

UpdateError not_copied(const std::string& path, std::string_view id, const std::error_code& ec) {
  return UpdateError::disk(path + ": cannot be copied into the backup of " + std::string(id) + ": " + ec.message());
}

// Whether the file standing at a path the add-on's record lists is one the player put there
// since: none of the bytes the launcher placed there (the record's digest, the manifest's about
// to be written, a cached manifest's: a cut run of any version), nor the copy its backup holds.
std::expected<bool, std::error_code> players_since(const AddonReading& reading, const StateFile& entry,
                                                   const ManifestFile& file, const std::string& copy) {
  auto standing = standing_digest(reading.game(), file.path, reading.disk());
  if (!standing) return std::unexpected(standing.error());
  if (!*standing || **standing == to_hex(file.sha256)) return false;
  auto kept = standing_digest(reading.game(), copy, reading.disk());
  if (!kept) return std::unexpected(kept.error());
  if (*kept == *standing) return false;
  auto ours = launcher_wrote(reading.game(), file.path, **standing, entry, reading.disk());
  if (!ours) return std::unexpected(ours.error());
  return !*ours;
}

}  // namespace

std::expected<void, UpdateError> back_up_before_install(const std::filesystem::path& game, std::string_view id,
                                                        const Manifest& manifest, Disk& disk,
                                                        std::vector<KeptAside>* kept) {
  if (backup_rel(id).empty() || !component_target(game, id)) return {};
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto reading = AddonReading::take(*dir, disk);
  if (!reading) return std::unexpected(reading.error());
  return back_up_before_install(*reading, id, manifest, kept);
}

std::expected<void, UpdateError> back_up_before_install(AddonReading& reading, std::string_view id,
                                                        const Manifest& manifest, std::vector<KeptAside>* kept) {
  const std::string backup = backup_rel(id);
  const GameDir& dir = reading.game();
  const auto target = component_target(dir.path(), id);
  if (backup.empty() || !target) return {};
  const AddonRecord* found = reading.addon(id);
  // Without its record nothing tells the add-on's files from the player's.
  if (found && !found->record)
    return std::unexpected(UpdateError::disk(std::string(kStateFolder) + "/" + target->state_name +
                                             ": cannot be read: " + found->record.error().message()));
  const State record = found ? *found->record : State{};
  std::map<std::string, StateFile> own;
  for (const auto& file : record.files) own.emplace(file.path, file);
  const auto others = recorded_elsewhere(reading, *target);
  auto considered = [&](const ManifestFile& file) {
    return file.path.find("..") == std::string::npos && !others.contains(file.path);
  };

  // Every player's file the run will write over opens before anything is touched.
  for (const auto& file : manifest.files) {
    if (!considered(file)) continue;
    if (auto opened = reading.open_players_file(file.path); !opened)
      return std::unexpected(not_copied(file.path, id, opened.error()));
  }

  if (auto given = give_back_unlisted(reading, id, manifest, kept); !given) return given;
  if (auto ec = drop_backup_temporaries(dir, id, reading.disk()))
    return std::unexpected(UpdateError::disk(backup + ": cannot be cleared: " + ec.message()));
  for (const auto& file : manifest.files) {
    if (file.path.find("..") != std::string::npos) continue;
    const std::string copy = backup + "/" + file.path;
    std::set<std::string> copies = reading.copies(id);
    if (auto listed = own.find(file.path); listed != own.end()) {
      // Another install keeps the path too: what stands there is its file.
      if (others.contains(file.path)) continue;
      // A file the add-on wrote stays the add-on's; one the player put there since (after a run
      // cut past its copy, or over the add-on's own file) is copied, a copy it replaces kept
      // aside, never deleted. Cut between the two, the next run finds no copy and copies again.
      auto since = players_since(reading, listed->second, file, copy);
      if (!since) return std::unexpected(not_copied(file.path, id, since.error()));
      if (!*since) continue;
      if (copies.contains(file.path)) {
        const MovedAside aside = keep_copy_aside(dir, id, file.path, reading.disk());
        if (aside.moved()) {
          copies.erase(file.path);
          reading.set_copies(id, copies);
          // The player's newer file becomes the copy the add-on gives back when it goes; the
          // older one went aside. Both are told, whatever the run does next.
          community_log(file.path + ": changed since " + std::string(id) + " wrote it, so it is kept in " + backup +
                        " and given back when the add-on goes; the file it had replaced is kept in " + kept_in(aside.to, file.path));
          if (kept) kept->push_back(KeptAside{file.path, kept_in(aside.to, file.path), backup});
        }
        if (aside.error) {
          UpdateError failed = not_copied(file.path, id, aside.error);
          // Moved before a flush failed: the copy is there, and the answer says where.
          if (aside.moved()) failed.text += "; the file it had replaced is kept in " + aside.to;
          return std::unexpected(std::move(failed));
        }
      }
    } else if (others.contains(file.path)) {
      // Another install's file: the backup that holds the player's copy of it is that install's.
      if (auto ec = drop_copy(reading, copy)) return std::unexpected(not_copied(file.path, id, ec));
      copies.erase(file.path);
      reading.set_copies(id, std::move(copies));
      continue;
    }
    if (auto ec = back_up_one(reading, file.path, copy)) return std::unexpected(not_copied(file.path, id, ec));
    copies.erase(file.path);
    if (dir.file_status(copy)) copies.insert(file.path);
    reading.set_copies(id, std::move(copies));
  }
  return {};
}

}  // namespace obryn
