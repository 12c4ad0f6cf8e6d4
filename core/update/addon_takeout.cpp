#include "core/update/addon_takeout.hpp"

#include <stdio.h>

#include <map>
#include <optional>
#include <set>

#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/leftovers.hpp"
#include "core/util/community_log.hpp"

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
// add-on's backup holds a copy of its own at `theirs`. A copy that cannot be read is the error,
// never "not theirs": the hand-over would otherwise put it over the other backup's copy.
std::expected<bool, std::error_code> their_own_file(const GameDir& game, const std::string& copy,
                                                    const std::string& theirs, const std::string& sha, Disk& disk) {
  if (sha.empty() || !game.file_status(theirs)) return false;
  auto digest = standing_digest(game, copy, disk);
  if (!digest) return std::unexpected(digest.error());
  return *digest == sha;
}

struct GivenBack {
  std::vector<std::string> taken;     // paths where a file of the add-on went, in record order
  std::map<std::string, StateFile> put_back;  // paths whose backup copy is to be put back, with
                                             // what the record holds of the add-on's file
  std::set<std::string> settled;      // paths left to another install or to be put back
  std::set<std::string> deleted;      // paths whose file of the add-on is gone
  std::optional<UpdateError> failure;  // the first part that failed
};

// The first part of a take-out for `files` of the add-on's record, `copies` what its backup
// holds: files other installs record are left to them (the player's copy handed over), those
// the backup holds a copy of are marked to be put back, and with `delete_rest` the others are
// deleted. A copy that cannot be handed over stays, its path unsettled, and is the failure, as
// is a file that cannot be deleted.
GivenBack give_back(AddonReading& reading, std::string_view id, const InstallTarget& target,
                    const std::vector<StateFile>& files, bool delete_rest = true) {
  GivenBack out;
  if (files.empty()) return out;
  const GameDir& game = reading.game();
  Disk& disk = reading.disk();
  const std::string backup = backup_rel(id);
  std::set<std::string> copies = reading.copies(id);
  const auto others = recorded_elsewhere(reading, target);
  auto fail = [&](UpdateError error) {
    if (!out.failure) out.failure = std::move(error);
  };
  for (const auto& file : files) {
    const std::string in_backup = backup + "/" + file.path;
    const bool has_copy = copies.contains(file.path);
    if (auto owner = others.find(file.path); owner != others.end()) {
      const Keeper& keeper = owner->second;
      const std::string theirs = backup_rel(keeper.id) + "/" + file.path;
      std::expected<bool, std::error_code> same = false;
      if (has_copy && !keeper.id.empty()) same = their_own_file(game, in_backup, theirs, keeper.sha, disk);
      if (!same) {
        fail(UpdateError::disk(file.path + ": cannot be handed from the backup of " + std::string(id) +
                               " to the backup of " + keeper.id + ": " + same.error().message()));
        continue;
      }
      if (has_copy && !keeper.id.empty() && !*same) {
        if (auto ec = hand_over(game, in_backup, theirs, disk)) {
          fail(UpdateError::disk(file.path + ": cannot be handed from the backup of " + std::string(id) +
                                 " to the backup of " + keeper.id + ": " + ec.message()));
          continue;
        }
        copies.erase(file.path);
        auto held = reading.copies(keeper.id);
        held.insert(file.path);
        reading.set_copies(keeper.id, std::move(held));
      }
      out.settled.insert(file.path);
      continue;
    }
    // The copy is put back later, over whatever stands here now.
    if (has_copy) {
      if (game.file_status(file.path)) out.taken.push_back(file.path);
      out.put_back.emplace(file.path, file);
      out.settled.insert(file.path);
      continue;
    }
    if (!delete_rest) continue;
    auto at = game.locate_to_delete(file.path);
    if (!at) {
      // No folder on the way is no file; a folder that does not open may hold it.
      const auto why = at.error();
      if (why == std::errc::no_such_file_or_directory || why == std::errc::not_a_directory ||
          why == std::errc::too_many_symbolic_link_levels)
        out.deleted.insert(file.path);
      else if (why == std::errc::cross_device_link)
        fail(UpdateError::disk(file.path + ": on another file system, left as it is"));
      else fail(UpdateError::disk(file.path + ": cannot be deleted: " + why.message()));
      continue;
    }
    // Anything but a regular file here is not what the add-on placed: it stays, and the path is
    // the add-on's no more.
    if (!is_regular_file_at(at->dir.get(), at->name)) {
      out.deleted.insert(file.path);
      continue;
    }
    // A file of bytes the launcher never placed is the player's, put there since: it stays, and
    // the path is the add-on's no more. A path recorded with no digest (a run cut before its
    // record was whole) is told the same way as the backup before a run tells it: the run placed
    // only bytes a signed manifest gives the path, and anything else is the player's.
    auto standing = standing_digest(game, file.path, disk);
    std::expected<bool, std::error_code> ours = true;
    if (!standing) ours = std::unexpected(standing.error());
    else if (*standing) ours = launcher_wrote(game, file.path, **standing, file, disk);
    if (!ours) {
      fail(UpdateError::disk(file.path + ": cannot be read: " + ours.error().message()));
      continue;
    }
    if (!*ours) {
      out.deleted.insert(file.path);
      continue;
    }
    if (auto ec = disk.unlink_file_at(at->dir.get(), at->name); ec && ec != std::errc::no_such_file_or_directory) {
      fail(UpdateError::disk(file.path + ": cannot be deleted: " + ec.message()));
      continue;
    }
    out.taken.push_back(file.path);
    // Until its folder is flushed, a cut in the power may bring the file back: the path stays
    // recorded, and the next take-out finds it gone or deletes it again.
    if (auto ec = disk.sync(at->dir.get())) {
      fail(UpdateError::disk(file.path + ": its folder cannot be flushed: " + ec.message()));
      continue;
    }
    out.deleted.insert(file.path);
  }
  reading.set_copies(id, std::move(copies));
  return out;
}

// Whether every copy the take-out of `files` would put back opens: one that does not (no
// permission, an I/O error) is the answer before anything is touched, naming it.
std::expected<void, UpdateError> copies_open(const AddonReading& reading, std::string_view id, const InstallTarget& target,
                                             const std::vector<StateFile>& files) {
  const auto& copies = reading.copies(id);
  if (copies.empty()) return {};
  const auto others = recorded_elsewhere(reading, target);
  const std::string backup = backup_rel(id);
  for (const auto& file : files) {
    if (!copies.contains(file.path) || others.contains(file.path)) continue;
    const std::string copy = backup + "/" + file.path;
    auto at = reading.game().locate(copy, false);
    std::error_code ec = at ? std::error_code{} : at.error();
    if (at) {
      if (auto opened = reading.disk().open_read_at(at->dir.get(), at->name); !opened) ec = opened.error();
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(UpdateError::disk(file.path + ": cannot be put back from the backup of " + std::string(id) +
                                               ": " + ec.message()));
  }
  return {};
}

// The record without the paths seen to (`done`), written when any was: a retry sees to the rest
// only. A failed write is the answer: the record then still lists paths already seen to, and the
// next try finds their files as the player may have left them since (restore_copies).
std::expected<void, UpdateError> keep_only_the_rest(AddonReading& reading, std::string_view id,
                                                    const InstallTarget& target, State record,
                                                    const std::set<std::string>& done) {
  if (done.empty()) return {};
  std::erase_if(record.files, [&](const StateFile& f) { return done.contains(f.path); });
  if (auto written = write_state(reading.game(), target, record, reading.disk()); !written)
    return std::unexpected(written.error());
  reading.set_record(id, std::move(record));
  return {};
}

// The copies kept aside are the add-on's backup's no more; each is told in the log, where the
// player finds it whichever step took the add-on out.
void forget_kept_aside(AddonReading& reading, std::string_view id, const Restored& restored) {
  if (restored.kept_aside.empty()) return;
  auto copies = reading.copies(id);
  for (const auto& [path, where] : restored.kept_aside) {
    copies.erase(path);
    community_log(path + ": changed since " + std::string(id) +
                  " wrote it, so it stays as it is; the file it had replaced is kept in " + where);
  }
  reading.set_copies(id, std::move(copies));
}

// The paths of `given` that are done now that `restored` are back.
std::set<std::string> done_paths(const GivenBack& given, const Restored& restored) {
  std::set<std::string> done = given.deleted;
  for (const auto& path : given.settled)
    if (!given.put_back.contains(path) || restored.back.contains(path)) done.insert(path);
  return done;
}

}  // namespace

std::map<std::string, Keeper> recorded_elsewhere(const AddonReading& reading, const InstallTarget& own) {
  std::map<std::string, Keeper> out;
  for (const auto& f : reading.game_files().files) out[f.path] = Keeper{};
  for (const auto& other : reading.addons()) {
    auto target = component_target(reading.game().path(), other.id);
    if (!target || target->state_name == own.state_name) continue;
    for (auto& f : reading.listed_files(other)) out.emplace(std::move(f.path), Keeper{other.id, std::move(f.sha)});
  }
  return out;
}

TakeOut take_out_addon(const std::filesystem::path& game_path, std::string_view id, Disk& disk) {
  auto game = GameDir::open(game_path);
  if (!game) return std::unexpected(UpdateError::disk(game_path, game.error()));
  return take_out_addon(*game, id, disk);
}

TakeOut take_out_addon(const GameDir& game, std::string_view id, Disk& disk) {
  if (!component_target(game.path(), id)) return {};
  auto reading = AddonReading::take(game, disk);
  if (!reading) return std::unexpected(reading.error());
  return take_out_addon(*reading, id);
}

TakeOut take_out_addon(AddonReading& reading, std::string_view id) {
  const GameDir& game = reading.game();
  auto target = component_target(game.path(), id);
  if (!target) return {};
  const AddonRecord* own = reading.addon(id);
  // Without its record nothing tells the add-on's files from the player's: nothing is touched
  // until it reads again.
  if (own && !own->record)
    return std::unexpected(UpdateError::disk(std::string(kStateFolder) + "/" + target->state_name +
                                             ": cannot be read: " + own->record.error().message()));
  State record;
  if (own) record = *own->record;
  if (auto ready = copies_open(reading, id, *target, record.files); !ready) return std::unexpected(ready.error());
  auto given = give_back(reading, id, *target, record.files);

  // A killed run's temporaries are named after the recorded files and the record itself.
  remove_leftover_temporaries(game, *target, Manifest{}, record);
  // The record goes only once the backup is back on disk, and the backup only once the record
  // is gone: a take-out cut or failed at any point leaves what the next one needs to complete it.
  const Restored restored = restore_copies(game, id, given.put_back, reading.disk());
  if (restored.failure && !given.failure) given.failure = restored.failure;
  forget_kept_aside(reading, id, restored);
  // A path whose copy did not go back still holds the add-on's file; one whose copy was kept
  // aside holds the player's newer file, which stays.
  std::erase_if(given.taken, [&](const std::string& p) {
    return given.put_back.contains(p) && (!restored.back.contains(p) || restored.kept_aside.contains(p));
  });
  TakenOut out{std::move(given.taken), {}};
  for (const auto& [path, copy] : restored.kept_aside) out.kept.push_back(KeptAside{path, kept_in(copy, path)});
  if (given.failure) {
    // What is back leaves the record: no retry puts an old copy over the player's newer edit.
    if (own) {
      if (auto kept = keep_only_the_rest(reading, id, *target, record, done_paths(given, restored)); !kept)
        return std::unexpected(
            TakeOutStopped(UpdateError::disk(given.failure->text + "; " + kept.error().text), std::move(out)));
    }
    return std::unexpected(TakeOutStopped(*given.failure, std::move(out)));
  }
  if (own) {
    auto folder = game.open_folder(kStateFolder, false);
    std::error_code gone = folder ? reading.disk().unlink_file_at(folder->get(), target->state_name) : folder.error();
    if (gone && gone != std::errc::no_such_file_or_directory)
      return std::unexpected(TakeOutStopped(
          UpdateError::disk(state_rel(*target) + ": cannot be deleted: " + gone.message()), std::move(out)));
    reading.set_record(id, std::nullopt);
  }
  if (auto dropped = drop_backup(game, id, reading.disk()); !dropped)
    return std::unexpected(TakeOutStopped(dropped.error(), std::move(out)));
  reading.set_copies(id, {});
  return out;
}

std::expected<void, UpdateError> give_back_unlisted(const GameDir& game, std::string_view id,
                                                    const Manifest& manifest, Disk& disk) {
  if (!component_target(game.path(), id)) return {};
  auto reading = AddonReading::take(game, disk);
  if (!reading) return std::unexpected(reading.error());
  return give_back_unlisted(*reading, id, manifest);
}

std::expected<void, UpdateError> give_back_unlisted(AddonReading& reading, std::string_view id, const Manifest& manifest,
                                                    std::vector<KeptAside>* kept) {
  auto target = component_target(reading.game().path(), id);
  if (!target) return {};
  const AddonRecord* own = reading.addon(id);
  if (!own) return {};
  if (!own->record)
    return std::unexpected(UpdateError::disk(state_rel(*target) + ": cannot be read: " + own->record.error().message()));
  State record = *own->record;
  std::set<std::string_view> listed;
  for (const auto& f : manifest.files) listed.insert(f.path);
  std::vector<StateFile> unlisted;
  for (const auto& f : record.files)
    if (!listed.contains(f.path)) unlisted.push_back(f);
  if (unlisted.empty()) return {};

  // Only what the run would get wrong goes here: a file another install keeps, and one the
  // backup holds the player's copy of. The run deletes the rest as it always does.
  if (auto ready = copies_open(reading, id, *target, unlisted); !ready) return std::unexpected(ready.error());
  auto given = give_back(reading, id, *target, unlisted, false);
  const Restored restored = restore_copies(reading.game(), id, given.put_back, reading.disk());
  if (restored.failure && !given.failure) given.failure = restored.failure;
  forget_kept_aside(reading, id, restored);
  if (kept)
    for (const auto& [path, copy] : restored.kept_aside) kept->push_back(KeptAside{path, kept_in(copy, path)});
  // The record keeps every path whose copy is not where it belongs: the next run or take-out
  // sees to them again.
  const auto done = done_paths(given, restored);
  if (!done.empty()) {
    std::erase_if(record.files, [&](const StateFile& f) { return done.contains(f.path); });
    if (auto written = write_state(reading.game(), *target, record, reading.disk()); !written && !given.failure)
      given.failure = written.error();
    else if (written)
      reading.set_record(id, std::move(record));
  }
  if (given.failure) return std::unexpected(*given.failure);
  return {};
}

}  // namespace obryn
