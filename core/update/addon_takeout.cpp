#include "core/update/addon_takeout.hpp"

#include <stdio.h>

#include <optional>
#include <set>

#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/leftovers.hpp"

namespace obryn {
namespace {

// Moves the copy at `from` to `to` (both below the game folder, no link followed), replacing a
// copy there. One rename: cut at any point, exactly one of the two backups holds it. The new
// name is flushed before the old name's loss, so a power cut leaves the copy in one backup or
// in both, never in neither.
std::error_code hand_over(const GameDir& game, const std::string& from, const std::string& to, Disk& disk) {
  auto src = game.locate(from, false);
  if (!src) return src.error();
  auto dst = locate_made(game, to, disk);
  if (!dst) return dst.error();
  if (auto ec = disk.rename_at(src->dir.get(), src->name, dst->dir.get(), dst->name)) return ec;
  if (auto ec = disk.sync(dst->dir.get())) return ec;
  return disk.sync(src->dir.get());
}

// Whether the copy at `copy` is the file the other add-on's record gives the path while that
// add-on's backup holds a copy of its own at `theirs`.
bool their_own_file(const GameDir& game, const std::string& copy, const std::string& theirs, const std::string& sha) {
  if (sha.empty() || !game.file_status(theirs)) return false;
  auto opened = game.open_file(copy);
  if (!opened) return false;
  auto digest = sha256_file(opened->fd.release());
  return digest && to_hex(digest->sha256) == sha;
}

struct GivenBack {
  std::vector<std::string> taken;     // paths where a file of the add-on went, in record order
  std::set<std::string> put_back;     // paths whose backup copy is to be put back
  std::set<std::string> settled;      // paths left to another install or to be put back
  std::optional<UpdateError> failure;  // the first step that failed
};

// The first step of a take-out for `files` of the add-on's record, `copies` what its backup
// holds: files other installs record are left to them (the player's copy handed over), those
// the backup holds a copy of are marked to be put back, and with `delete_rest` the others are
// deleted. A copy that cannot be handed over stays, its path unsettled, and is the failure.
GivenBack give_back(const GameDir& game, std::string_view id, const InstallTarget& target,
                    const std::vector<StateFile>& files, const std::set<std::string>& copies, Disk& disk,
                    bool delete_rest = true) {
  GivenBack out;
  if (files.empty()) return out;
  const std::string backup = backup_rel(id);
  const auto others = recorded_elsewhere(game, target);
  for (const auto& file : files) {
    const std::string in_backup = backup + "/" + file.path;
    const bool has_copy = copies.contains(file.path);
    if (auto owner = others.find(file.path); owner != others.end()) {
      const Keeper& keeper = owner->second;
      const std::string theirs = backup_rel(keeper.id) + "/" + file.path;
      if (has_copy && !keeper.id.empty() && !their_own_file(game, in_backup, theirs, keeper.sha)) {
        if (auto ec = hand_over(game, in_backup, theirs, disk)) {
          if (!out.failure)
            out.failure = UpdateError::disk(file.path + ": cannot be handed from the backup of " + std::string(id) +
                                            " to the backup of " + keeper.id + ": " + ec.message());
          continue;
        }
      }
      out.settled.insert(file.path);
      continue;
    }
    // The copy is put back later, over whatever stands here now.
    if (has_copy) {
      if (game.file_status(file.path)) out.taken.push_back(file.path);
      out.put_back.insert(file.path);
      out.settled.insert(file.path);
      continue;
    }
    if (!delete_rest) continue;
    auto at = game.locate(file.path, false);
    if (!at || !is_regular_file_at(at->dir.get(), at->name)) continue;
    if (!unlink_at(at->dir.get(), at->name)) out.taken.push_back(file.path);
  }
  return out;
}

UpdateError unreadable_backup(std::string_view id, const std::error_code& ec) {
  return UpdateError::disk("the backup of " + std::string(id) + " cannot be read: " + ec.message());
}

// The add-on's record, or, when it is there but cannot be read, one that lists every path of
// `copies` (what its backup holds).
State record_or(const GameDir& game, const InstallTarget& target, const std::set<std::string>& copies) {
  auto record = read_state_checked(game, target);
  if (record) return std::move(*record);
  State listed;
  for (const auto& path : copies) listed.files.push_back(StateFile{path, 0, 0, {}});
  return listed;
}

}  // namespace

std::map<std::string, Keeper> recorded_elsewhere(const GameDir& game, const InstallTarget& own) {
  std::map<std::string, Keeper> out;
  for (auto& f : read_state(game, game_target(game.path())).files) out[std::move(f.path)] = Keeper{};
  for (const auto& id : list_component_states(game)) {
    auto other = component_target(game.path(), id);
    if (!other || other->state_name == own.state_name) continue;
    auto record = read_state_checked(game, *other);
    if (!record) record = record_or(game, *other, backup_copies(game, id).value_or(std::set<std::string>{}));
    for (auto& f : record->files) out.emplace(std::move(f.path), Keeper{id, std::move(f.sha)});
  }
  return out;
}

TakeOut take_out_addon(const std::filesystem::path& game_path, std::string_view id, Disk& disk) {
  auto game = GameDir::open(game_path);
  if (!game) return std::unexpected(UpdateError::disk(game_path, game.error()));
  return take_out_addon(*game, id, disk);
}

TakeOut take_out_addon(const GameDir& game, std::string_view id, Disk& disk) {
  auto target = component_target(game.path(), id);
  if (!target) return {};
  // What the backup holds decides what comes back: a backup that cannot be read is no empty one.
  const auto copies = backup_copies(game, id);
  if (!copies) return std::unexpected(unreadable_backup(id, copies.error()));
  const State record = record_or(game, *target, *copies);
  auto given = give_back(game, id, *target, record.files, *copies, disk);

  // A killed run's temporaries are named after the recorded files and the record itself.
  remove_leftover_temporaries(game, *target, Manifest{}, record);
  // The record goes only once the backup is back on disk, and the backup only once the record
  // is gone: a take-out cut or failed at any point leaves what the next one needs to complete it.
  if (auto restored = restore_backup(game, id, given.put_back, disk); !restored && !given.failure)
    given.failure = restored.error();
  if (given.failure) return std::unexpected(*given.failure);
  auto folder = game.open_folder(kStateFolder, false);
  std::error_code gone = folder ? unlink_at(folder->get(), target->state_name) : folder.error();
  if (gone && gone != std::errc::no_such_file_or_directory) return std::unexpected(UpdateError::disk(target->state_name + ": cannot be deleted: " + gone.message()));
  drop_backup(game, id);
  return std::move(given.taken);
}

std::expected<void, UpdateError> give_back_unlisted(const GameDir& game, std::string_view id,
                                                    const Manifest& manifest, Disk& disk) {
  auto target = component_target(game.path(), id);
  if (!target) return {};
  auto read = read_state_checked(game, *target);
  if (!read) return std::unexpected(UpdateError::disk(target->state_name + ": cannot be read: " + read.error().message()));
  State record = std::move(*read);
  std::set<std::string_view> listed;
  for (const auto& f : manifest.files) listed.insert(f.path);
  std::vector<StateFile> unlisted;
  for (const auto& f : record.files)
    if (!listed.contains(f.path)) unlisted.push_back(f);
  if (unlisted.empty()) return {};
  const auto copies = backup_copies(game, id);
  if (!copies) return std::unexpected(unreadable_backup(id, copies.error()));

  // Only what the run would get wrong goes here: a file another install keeps, and one the
  // backup holds the player's copy of. The run deletes the rest as it always does.
  auto given = give_back(game, id, *target, unlisted, *copies, disk, false);
  if (auto restored = restore_backup(game, id, given.put_back, disk); !restored && !given.failure)
    given.failure = restored.error();
  // The record keeps every path while any copy is not where it belongs: the next run or
  // take-out sees to them all again.
  if (given.failure) return std::unexpected(*given.failure);
  if (given.settled.empty()) return {};
  std::erase_if(record.files, [&](const StateFile& f) { return given.settled.contains(f.path); });
  return write_state(game, *target, record);
}

}  // namespace obryn
