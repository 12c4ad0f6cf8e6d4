#include "core/update/addon_takeout.hpp"

#include <stdio.h>

#include <set>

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

}  // namespace

std::map<std::string, std::string> recorded_elsewhere(const GameDir& game, const InstallTarget& own) {
  std::map<std::string, std::string> out;
  for (auto& f : read_state(game, game_target(game.path())).files) out[std::move(f.path)] = "";
  for (const auto& id : list_component_states(game)) {
    auto other = component_target(game.path(), id);
    if (!other || other->state_name == own.state_name) continue;
    for (auto& f : read_state(game, *other).files) out.emplace(std::move(f.path), id);
  }
  return out;
}

std::vector<std::string> take_out_addon(const std::filesystem::path& game_path, std::string_view id) {
  auto game = GameDir::open(game_path);
  if (!game) return {};
  return take_out_addon(*game, id);
}

std::vector<std::string> take_out_addon(const GameDir& game, std::string_view id) {
  std::vector<std::string> taken;
  auto target = component_target(game.path(), id);
  if (!target) return taken;

  const State record = read_state(game, *target);
  const std::string backup = backup_rel(id);
  const auto others = record.files.empty() ? std::map<std::string, std::string>{} : recorded_elsewhere(game, *target);
  std::set<std::string> put_back;
  for (const auto& file : record.files) {
    const std::string in_backup = backup + "/" + file.path;
    const bool has_copy = game.file_status(in_backup).has_value();
    if (auto owner = others.find(file.path); owner != others.end()) {
      if (has_copy && !owner->second.empty()) hand_over(game, in_backup, backup_rel(owner->second) + "/" + file.path);
      continue;
    }
    // The copy is put back below, over whatever stands here now.
    if (has_copy) {
      if (game.file_status(file.path)) taken.push_back(file.path);
      put_back.insert(file.path);
      continue;
    }
    auto at = game.locate(file.path, false);
    if (!at || !is_regular_file_at(at->dir.get(), at->name)) continue;
    if (!unlink_at(at->dir.get(), at->name)) taken.push_back(file.path);
  }

  // A killed run's temporaries are named after the recorded files and the record itself.
  remove_leftover_temporaries(game, *target, Manifest{}, record);
  // The record goes only once the backup is back, and the backup only once the record is gone:
  // a take-out cut at any point leaves what the next one needs to complete it.
  restore_backup(game, id, put_back);
  if (auto folder = game.open_folder(kStateFolder, false)) (void)unlink_at(folder->get(), target->state_name);
  drop_backup(game, id);
  return taken;
}

}  // namespace obryn
