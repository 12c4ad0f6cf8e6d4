/*
 * Installs add-ons and runs recorded installs (keepers) again for the update job. run_addon backs
 * up the player's files, installs one add-on version and, for LobbyTally, rewrites its settings
 * file. put_back_keepers replays each recorded install at its recorded version.
 * addons_a_sync_takes_out lists the add-ons a sync would remove.
 */
#include "app/update/keeper_runs.hpp"

#include "app/update/first_install_backup.hpp"
#include "app/update/update_job.hpp"
#include "core/update/addon_options.hpp"
#include "core/update/load_manifest.hpp"
#include "core/update/state.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

std::expected<void, UpdateError> run_addon(const InstallRun& run, std::string_view id, std::string_view version) {
  auto target = component_target(run.game, id);
  // An id with no usable target counts as nothing to do, not as an error.
  if (!target) return {};
  auto manifest = load_manifest(run.game, run.mirrors, version);
  if (!manifest) return std::unexpected(manifest.error());
  // The backup is taken before run_update overwrites any of the player's files; the run goes with
  // repair off.
  if (auto kept = back_up_before_install(run.game, id, *manifest, *run.disk); !kept)
    return std::unexpected(kept.error());
  auto ran = run_update(*target, run.mirrors, *manifest, UpdateOptions{std::string(id), run.cache_limit, false},
                        run.progress, run.lan, *run.disk);
  if (!ran) return std::unexpected(ran.error());
  if (id == kLobbyTallyId) {
    if (auto written = rewrite_lobbytally_ini(run.game); !written) return std::unexpected(UpdateError::disk(written.error()));
  }
  return {};
}

std::expected<void, PutBackFailure> put_back_keepers(const InstallRun& run, const KeeperRuns& runs) {
  for (const auto& [id, paths] : runs) {
    if (paths.empty()) continue;
    std::expected<void, UpdateError> ran;
    // An empty id stands for the mod itself, run again from its recorded version and channel
    // rather than through run_addon.
    if (id.empty()) {
      const InstallTarget mod = game_target(run.game);
      const State installed = read_state(mod);
      auto manifest = load_manifest(run.game, run.mirrors, installed.version);
      if (!manifest) {
        ran = std::unexpected(manifest.error());
      } else if (auto done = run_update(mod, run.mirrors, *manifest,
                                        UpdateOptions{installed.channel, run.cache_limit, false}, run.progress,
                                        run.lan, *run.disk);
                 !done) {
        ran = std::unexpected(done.error());
      }
    } else if (auto target = component_target(run.game, id)) {
      // A target that cannot be formed leaves ran as success.
      ran = run_addon(run, id, read_state(*target).version);
    }
    // Stops at the first failing run and names the first of its paths.
    if (!ran) return std::unexpected(PutBackFailure{paths.front(), ran.error()});
  }
  return {};
}

std::set<std::string> addons_a_sync_takes_out(const std::filesystem::path& game, const std::vector<AddonFacts>& addons,
                                              const std::map<std::string, bool>& choices) {
  std::set<std::string> out;
  if (auto dir = GameDir::open(game)) {
    for (auto& id : unlisted_addons(*dir, addons)) out.insert(std::move(id));
  }
  // Merges folder add-ons the catalogue does not list with listed add-ons that are not wanted; the
  // set keeps an id found in both only once.
  for (const auto& a : addons)
    if (!component_wanted(game, a, choices)) out.insert(sanitize_id(a.id));
  return out;
}

}  // namespace obryn
