/*
 * Takes one reading of the add-on state: the game files' record, each add-on record from the state
 * folder's listing, every entry of the backups folder and the copies each backup folder holds.
 * After that it answers lookups without touching the disk, and steps patch it through set_record
 * and set_copies. take must create every reading, since the other methods use the game and disk
 * pointers it sets. Ids are compared in their sanitize_id form, so two spellings that sanitise
 * alike count as one add-on.
 */
#include "core/update/addon_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/update/backup_copies.hpp"
#include "core/update/housekeeping.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// Gives the "{what}: cannot be read: {reason}" text that take reports.
UpdateError unreadable(const std::string& what, const std::error_code& ec) {
  return UpdateError::disk(what + ": cannot be read: " + ec.message());
}

// Ways to a path that hold no regular file: nothing there, a file or link where a folder would be.
bool no_file_there(const std::error_code& ec) {
  // ENOENT, ENOTDIR and ELOOP all mean no regular file can sit at the path; any other error means
  // it might.
  return is_absent(ec) || ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels;
}

}  // namespace

std::expected<AddonReading, UpdateError> AddonReading::take(const GameDir& game, Disk& disk) {
  AddonReading out;
  out.game_ = &game;
  out.disk_ = &disk;
  const ListFn list = [&disk](int fd) { return disk.list_at(fd); };
  const std::string state_folder(kStateFolder);

  const InstallTarget mod = game_target(game.path());
  auto files = read_state_checked(game, mod, disk);
  // A failed read of the game files' record fails the whole reading, unlike an add-on record.
  if (!files) return std::unexpected(unreadable(state_folder + "/" + mod.state_name, files.error()));
  out.game_files_ = std::move(*files);

  auto ids = component_ids(game, list);
  if (!ids) return std::unexpected(unreadable(state_folder, ids.error()));
  for (auto& id : *ids) {
    auto target = component_target(game.path(), id);
    // An id that yields no install target gets no entry at all.
    if (!target) continue;
    // A record that cannot be read is stored as its error, not reported, so failed_record_read and
    // listed_files can handle it later.
    out.addons_.push_back(AddonRecord{std::move(id), read_state_checked(game, *target, disk)});
  }

  const std::string backups = backups_rel();
  auto folder = game.open_folder(backups, false);
  if (!folder) {
    // With no backups folder the reading is complete, with no backup entries and no copies.
    if (is_absent(folder.error())) return out;
    return std::unexpected(unreadable(backups, folder.error()));
  }
  auto entries = list(folder->get());
  if (!entries) return std::unexpected(unreadable(backups, entries.error()));
  for (const auto& name : *entries) {
    struct stat st {};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return std::unexpected(unreadable(backups + "/" + name, std::error_code(errno, std::system_category())));
    }
    // Every entry is listed before the folder test, so non-folders also show in backup_entries.
    out.backup_entries_.push_back(name);
    // Only a real folder is a backup; anything else there holds no copy of ours.
    if (!S_ISDIR(st.st_mode)) continue;
    auto sub = open_subfolder(folder->get(), name);
    std::expected<std::set<std::string>, std::error_code> copies =
        sub ? copies_below(sub->get(), list) : std::unexpected(sub.error());
    if (!copies) return std::unexpected(unreadable(backups + "/" + name, copies.error()));
    out.copies_[name] = std::move(*copies);
  }
  return out;
}

const AddonRecord* AddonReading::addon(std::string_view id) const {
  const std::string clean = sanitize_id(id);
  for (const auto& a : addons_)
    if (sanitize_id(a.id) == clean) return &a;
  return nullptr;
}

const std::set<std::string>& AddonReading::copies(std::string_view id) const {
  // A static empty set lets an unknown id still get a reference.
  static const std::set<std::string> none;
  auto it = copies_.find(sanitize_id(id));
  return it == copies_.end() ? none : it->second;
}

std::vector<StateFile> AddonReading::listed_files(const AddonRecord& addon) const {
  if (addon.record) return addon.record->files;
  std::vector<StateFile> out;
  for (const auto& path : copies(addon.id)) out.push_back(StateFile{path, 0, 0, {}});
  return out;
}

AddonReading::OpenedPlayersFile AddonReading::open_players_file(std::string_view rel) const {
  using Opened = OpenedPlayersFile;
  auto at = game_->locate(rel, false);
  // Nothing on the way counts as no file; any other locate error is returned.
  if (!at) return no_file_there(at.error()) ? Opened(std::nullopt) : std::unexpected(at.error());
  auto in = disk_->open_read_at(at->dir.get(), at->name);
  if (!in) {
    if (is_absent(in.error())) return std::nullopt;
    // Refused as a link, a socket or the like is no file of the player's; a regular file that
    // does not open is one that cannot be read, never none.
    struct stat st {};
    // Stats the entry without following links, to tell a refused link or socket from a regular
    // file that would not open.
    if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Opened(std::nullopt) : std::unexpected(in.error());
    if (S_ISREG(st.st_mode)) return std::unexpected(in.error());
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // The check uses the opened descriptor, so it applies to what was actually opened.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return std::optional<UniqueFd>(std::move(*in));
}

void AddonReading::set_record(std::string_view id, std::optional<State> record) {
  const std::string clean = sanitize_id(id);
  for (auto it = addons_.begin(); it != addons_.end(); ++it) {
    if (sanitize_id(it->id) != clean) continue;
    if (record) it->record = std::move(*record);
    else addons_.erase(it);
    return;
  }
  if (record) addons_.push_back(AddonRecord{clean, std::move(*record)});
}

std::optional<UpdateError> AddonReading::failed_record_read() const {
  for (const auto& addon : addons_) {
    if (addon.record) continue;
    const std::error_code why = addon.record.error();
    // A cut-short or oversized record is not a failed read; steps treat it as listing every copy
    // in its backup.
    if (why == std::errc::bad_message || why == std::errc::file_too_large) continue;
    if (auto target = component_target(game_->path(), addon.id)) return unreadable_state(*target, why);
  }
  return std::nullopt;
}

void AddonReading::set_copies(std::string_view id, std::set<std::string> copies) {
  const std::string clean = sanitize_id(id);
  // An empty set drops the entry, so copies() falls back to the shared empty set.
  if (copies.empty()) copies_.erase(clean);
  else copies_[clean] = std::move(copies);
}

}  // namespace obryn
