#include "app/game/guard_put_back.hpp"

#include <exception>
#include <set>

#include "app/game/launch_guard.hpp"
#include "app/reach/reach_hooks.hpp"
#include "app/settings/settings.hpp"
#include "core/update/keeper_runs.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/keepers.hpp"
#include "core/util/community_log.hpp"

namespace obryn {

namespace {

// What the guard takes out and whose files go back first, from one reading: a state folder that
// cannot be listed would hide a dropped add-on, and with it the put-back it needs.
struct GoingAndRuns {
  std::set<std::string> going;
  KeeperRuns runs;
};
std::expected<GoingAndRuns, UpdateError> check_keepers(App& app, const std::filesystem::path& game,
                                                       const std::vector<AddonFacts>& addons) {
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto reading = AddonReading::take(*dir, *app.services.disk);
  if (!reading) return std::unexpected(reading.error());
  if (auto failed = reading->failed_record_read()) return std::unexpected(*failed);
  GoingAndRuns out{addons_the_guard_takes_out(app, *reading, addons), {}};
  if (out.going.empty()) return out;
  auto runs = keepers_before_going(*reading, out.going);
  if (!runs) return std::unexpected(runs.error());
  out.runs = std::move(*runs);
  return out;
}

}  // namespace

std::expected<void, std::string> put_back_before_guard(const std::shared_ptr<App>& app,
                                                       const std::filesystem::path& game,
                                                       const LauncherConfig& config,
                                                       const std::vector<AddonFacts>& addons) {
  // A record, backup, listing or shared file that cannot be read hides what would have to be put
  // back: the start fails naming it, and nothing is taken out.
  auto checked = check_keepers(*app, game, addons);
  if (!checked) {
    const std::string text = checked.error().display();
    community_log("launch: " + text);
    return std::unexpected(text);
  }
  const std::set<std::string>& going = checked->going;
  const KeeperRuns& runs = checked->runs;
  if (runs.empty()) return {};
  const Settings settings = app->settings.copy();
  net::MirrorList mirrors = app_mirror_list(*app, settings.extra_mirror, &config);
  std::expected<void, PutBackFailure> kept;
  try {
    kept = put_back_keepers(InstallRun{game, mirrors, cache_limit_bytes(settings), {}, {}}, runs,
                            PutBackScope{going, catalogue_versions(config.components)});
  } catch (const std::exception& e) {
    kept = std::unexpected(PutBackFailure{runs.begin()->second.front(), UpdateError::other(e.what())});
  }
  if (kept) return {};
  const std::string text = "cannot put back " + kept.error().path + ": " + kept.error().error.display();
  community_log("launch: " + text);
  return std::unexpected(text);
}

}  // namespace obryn
