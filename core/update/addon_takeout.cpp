#include "core/update/addon_takeout.hpp"

#include <set>

#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/leftovers.hpp"
#include "core/update/state.hpp"
#include "core/util/ascii.hpp"

namespace obryn {
namespace {

// What the other installs record, letter case ignored: those files are theirs to keep.
std::set<std::string> recorded_elsewhere(const GameDir& game, const InstallTarget& own) {
  std::set<std::string> out = state_paths(game.path());
  for (const auto& id : list_component_states(game.path())) {
    auto other = component_target(game.path(), id);
    if (!other || other->state_name == own.state_name) continue;
    for (const auto& f : read_state(game, *other).files) out.insert(ascii_lowered(f.path));
  }
  return out;
}

bool regular_at(const GameDir& game, std::string_view rel) { return game.file_status(rel).has_value(); }

}  // namespace

std::vector<std::string> take_out_addon(const std::filesystem::path& game_path, std::string_view id) {
  std::vector<std::string> taken;
  auto target = component_target(game_path, id);
  if (!target) return taken;
  auto game = GameDir::open(game_path);
  if (!game) return taken;

  const State record = read_state(*game, *target);
  const std::string backup = backup_rel(id);
  const std::set<std::string> others = record.files.empty() ? std::set<std::string>{}
                                                             : recorded_elsewhere(*game, *target);
  for (const auto& file : record.files) {
    const std::string in_backup = backup + "/" + file.path;
    if (others.contains(ascii_lowered(file.path))) {
      if (auto at = game->locate(in_backup, false)) (void)unlink_at(at->dir.get(), at->name);
      continue;
    }
    // A copy in the backup is put back below, over whatever stands here now.
    if (regular_at(*game, in_backup)) {
      if (regular_at(*game, file.path)) taken.push_back(file.path);
      continue;
    }
    auto at = game->locate(file.path, false);
    if (!at || !is_regular_file_at(at->dir.get(), at->name)) continue;
    if (!unlink_at(at->dir.get(), at->name)) taken.push_back(file.path);
  }

  // A killed run's temporaries are named after the recorded files and the record itself.
  remove_leftover_temporaries(*game, *target, Manifest{}, record);
  // The record goes only once the backup is back, and the backup only once the record is gone:
  // a take-out cut at any point leaves what the next one needs to complete it.
  restore_backup(game_path, id);
  if (auto folder = game->open_folder(kStateFolder, false)) (void)unlink_at(folder->get(), target->state_name);
  drop_backup(game_path, id);
  return taken;
}

}  // namespace obryn
