#include "core/update/keeper_runs.hpp"

#include "core/update/addon_options.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/first_install_backup.hpp"
#include "core/update/keepers.hpp"
#include "core/update/load_manifest.hpp"
#include "core/update/state.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

std::expected<void, UpdateError> run_addon(const InstallRun& run, std::string_view id, std::string_view version) {
  auto target = component_target(run.game, id);
  if (!target) return {};
  auto manifest = load_manifest(run.game, run.mirrors, version);
  if (!manifest) return std::unexpected(manifest.error());
  std::vector<KeptAside> kept;
  // What the backup kept aside is told with the job's summary, also when the backup or the run
  // then fails: the copies went where they went either way.
  const auto tell_kept = [&] {
    if (!run.tally || kept.empty()) return;
    UpdateSummary told;
    told.kept = kept;
    *run.tally += told;
  };
  if (auto backed = back_up_before_install(run.game, id, *manifest, *run.disk, &kept); !backed) {
    tell_kept();
    return std::unexpected(backed.error());
  }
  auto ran = run_update(*target, run.mirrors, *manifest, UpdateOptions{std::string(id), run.cache_limit, false},
                        run.progress, run.lan, *run.disk);
  if (!ran) {
    tell_kept();
    return std::unexpected(ran.error());
  }
  ran->kept.insert(ran->kept.begin(), kept.begin(), kept.end());
  if (run.tally) *run.tally += *ran;
  if (id == kLobbyTallyId) {
    if (auto written = rewrite_lobbytally_ini(run.game); !written)
      return std::unexpected(UpdateError::disk(std::string(kLobbyTallyIni) + ": cannot be written: " +
                                               written.error().message()));
    // The edited file is still the add-on's: its record takes the new size and time, so that a
    // switch-off tells it from a player's edit.
    if (auto kept = rerecord_file(*target, kLobbyTallyIni); !kept) return std::unexpected(kept.error());
  }
  return {};
}

namespace {

using Ran = std::expected<void, UpdateError>;

// The game files at the version their record names.
Ran run_game_files(const InstallRun& run, const GameDir& game) {
  const InstallTarget mod = game_target(run.game);
  auto installed = read_state_checked(game, mod, *run.disk);
  if (!installed) return std::unexpected(unreadable_state(mod, installed.error()));
  auto manifest = load_manifest(run.game, run.mirrors, installed->version);
  if (!manifest) return std::unexpected(manifest.error());
  auto done = run_update(mod, run.mirrors, *manifest, UpdateOptions{installed->channel, run.cache_limit, false},
                         run.progress, run.lan, *run.disk);
  if (!done) return std::unexpected(done.error());
  if (run.tally) *run.tally += *done;
  return {};
}

// The add-on at the version its record names; one whose first install was cut short (a record
// with no version) at the catalogue's.
Ran run_keeper_addon(const InstallRun& run, const GameDir& game, const std::string& id, const PutBackScope& scope) {
  auto target = component_target(run.game, id);
  if (!target) return {};
  auto record = read_state_checked(game, *target, *run.disk);
  if (!record) return std::unexpected(unreadable_state(*target, record.error()));
  std::string version = record->version;
  if (version.empty()) {
    auto listed = scope.catalogue_versions.find(id);
    if (listed == scope.catalogue_versions.end())
      return std::unexpected(UpdateError::other("the install of add-on " + id +
                                                " was cut short and the catalogue no longer lists it"));
    version = listed->second;
  }
  return run_addon(run, id, version);
}

// The add-ons not going that record a path the game files record, each with the first such path;
// what cannot be read is the answer, never "none".
std::expected<std::map<std::string, std::string>, UpdateError> addons_over_game_files(const InstallRun& run,
                                                                                       const GameDir& game,
                                                                                       const std::set<std::string>& going) {
  auto reading = AddonReading::take(game, *run.disk);
  if (!reading) return std::unexpected(reading.error());
  std::map<std::string, std::string> out;
  for (const auto& [path, recorders] : shared_paths(*reading)) {
    if (recorders.front().id != "") continue;
    for (const auto& keeper : recorders)
      if (!keeper.id.empty() && !going.contains(keeper.id)) out.emplace(keeper.id, path);
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> catalogue_versions(const std::vector<Component>& components) {
  std::map<std::string, std::string> out;
  for (const auto& c : components) out.emplace(sanitize_id(c.id), c.version);
  return out;
}

std::expected<void, PutBackFailure> put_back_keepers(const InstallRun& run, const KeeperRuns& runs,
                                                     const PutBackScope& scope) {
  if (runs.empty()) return {};
  auto game = GameDir::open(run.game);
  if (!game) return std::unexpected(PutBackFailure{runs.begin()->second.front(), UpdateError::disk(run.game, game.error())});
  std::map<std::string, std::string> again;
  for (const auto& [id, paths] : runs) {
    if (paths.empty()) continue;
    Ran ran = id.empty() ? run_game_files(run, *game) : run_keeper_addon(run, *game, id, scope);
    if (!ran) return std::unexpected(PutBackFailure{paths.front(), ran.error()});
    if (!id.empty()) continue;
    auto over = addons_over_game_files(run, *game, scope.going);
    if (!over) return std::unexpected(PutBackFailure{paths.front(), over.error()});
    again = std::move(*over);
  }
  for (const auto& [id, path] : again) {
    // Those in `runs` ran after the game files already.
    if (auto listed = runs.find(id); listed != runs.end() && !listed->second.empty()) continue;
    if (Ran ran = run_keeper_addon(run, *game, id, scope); !ran) return std::unexpected(PutBackFailure{path, ran.error()});
  }
  return {};
}

std::set<std::string> addons_a_sync_takes_out(const AddonReading& reading, const std::vector<AddonFacts>& addons,
                                              const std::map<std::string, bool>& choices) {
  std::set<std::string> out;
  for (auto& id : unlisted_addons(reading, addons)) out.insert(std::move(id));
  for (const auto& a : addons)
    if (!component_wanted(reading.game().path(), a, choices)) out.insert(sanitize_id(a.id));
  return out;
}

}  // namespace obryn
