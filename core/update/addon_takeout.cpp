#include "core/update/addon_takeout.hpp"

#include <stdio.h>

#include <set>

#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/leftovers.hpp"

namespace obryn {
namespace {

// Moves the copy at `from` to `to` (both below the game folder, no link followed), replacing a
// copy there. One rename: cut at any point, exactly one of the two backups holds it.
void hand_over(const GameDir& game, const std::string& from, const std::string& to) {
  auto src = game.locate(from, false);
  if (!src || !is_regular_file_at(src->dir.get(), src->name)) return;
  auto dst = game.locate(to, true);
  if (!dst) return;
  (void)::renameat(src->dir.get(), src->name.c_str(), dst->dir.get(), dst->name.c_str());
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
  std::vector<std::string> taken;    // paths where a file of the add-on went, in record order
  std::set<std::string> put_back;    // paths whose backup copy is to be put back
  std::set<std::string> settled;     // paths left to another install or to be put back
};

// The first step of a take-out for `files` of the add-on's record: files other installs
// record are left to them (the player's copy handed over), those the backup holds a copy of
// are marked to be put back, and with `delete_rest` the others are deleted.
GivenBack give_back(const GameDir& game, std::string_view id, const InstallTarget& target,
                    const std::vector<StateFile>& files, bool delete_rest = true) {
  GivenBack out;
  if (files.empty()) return out;
  const std::string backup = backup_rel(id);
  const auto others = recorded_elsewhere(game, target);
  for (const auto& file : files) {
    const std::string in_backup = backup + "/" + file.path;
    const bool has_copy = game.file_status(in_backup).has_value();
    if (auto owner = others.find(file.path); owner != others.end()) {
      const Keeper& keeper = owner->second;
      const std::string theirs = backup_rel(keeper.id) + "/" + file.path;
      if (has_copy && !keeper.id.empty() && !their_own_file(game, in_backup, theirs, keeper.sha))
        hand_over(game, in_backup, theirs);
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

}  // namespace

std::map<std::string, Keeper> recorded_elsewhere(const GameDir& game, const InstallTarget& own) {
  std::map<std::string, Keeper> out;
  for (auto& f : read_state(game, game_target(game.path())).files) out[std::move(f.path)] = Keeper{};
  for (const auto& id : list_component_states(game)) {
    auto other = component_target(game.path(), id);
    if (!other || other->state_name == own.state_name) continue;
    for (auto& f : read_state(game, *other).files) out.emplace(std::move(f.path), Keeper{id, std::move(f.sha)});
  }
  return out;
}

std::vector<std::string> take_out_addon(const std::filesystem::path& game_path, std::string_view id) {
  auto game = GameDir::open(game_path);
  if (!game) return {};
  return take_out_addon(*game, id);
}

std::vector<std::string> take_out_addon(const GameDir& game, std::string_view id) {
  auto target = component_target(game.path(), id);
  if (!target) return {};
  const State record = read_state(game, *target);
  auto given = give_back(game, id, *target, record.files);

  // A killed run's temporaries are named after the recorded files and the record itself.
  remove_leftover_temporaries(game, *target, Manifest{}, record);
  // The record goes only once the backup is back, and the backup only once the record is gone:
  // a take-out cut at any point leaves what the next one needs to complete it.
  restore_backup(game, id, given.put_back);
  if (auto folder = game.open_folder(kStateFolder, false)) (void)unlink_at(folder->get(), target->state_name);
  drop_backup(game, id);
  return std::move(given.taken);
}

void give_back_unlisted(const GameDir& game, std::string_view id, const Manifest& manifest) {
  auto target = component_target(game.path(), id);
  if (!target) return;
  State record = read_state(game, *target);
  std::set<std::string_view> listed;
  for (const auto& f : manifest.files) listed.insert(f.path);
  std::vector<StateFile> unlisted;
  for (const auto& f : record.files)
    if (!listed.contains(f.path)) unlisted.push_back(f);
  if (unlisted.empty()) return;

  // Only what the run would get wrong goes here: a file another install keeps, and one the
  // backup holds the player's copy of. The run deletes the rest as it always does.
  auto given = give_back(game, id, *target, unlisted, false);
  if (given.settled.empty()) return;
  restore_backup(game, id, given.put_back);
  std::erase_if(record.files, [&](const StateFile& f) { return given.settled.contains(f.path); });
  (void)write_state(game, *target, record);
}

}  // namespace obryn
