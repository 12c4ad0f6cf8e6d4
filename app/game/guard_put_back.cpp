#include "app/game/guard_put_back.hpp"

#include <exception>

#include "app/reach/reach_hooks.hpp"
#include "app/update/keeper_runs.hpp"
#include "app/update/update_job.hpp"
#include "core/util/community_log.hpp"

namespace obryn {

namespace {

using PutBack = std::expected<void, std::string>;

PutBack run_keepers(const std::filesystem::path& game, net::MirrorList& mirrors, std::uint64_t cache_limit,
                    const KeeperRuns& runs, const PutBackScope& scope) {
  std::expected<void, PutBackFailure> kept;
  try {
    kept = put_back_keepers(InstallRun{game, mirrors, cache_limit, {}, {}}, runs, scope);
  } catch (const std::exception& e) {
    kept = std::unexpected(PutBackFailure{runs.begin()->second.front(), UpdateError::other(e.what())});
  }
  if (kept) return {};
  const std::string text = "cannot put back " + kept.error().path + ": " + kept.error().error.display();
  community_log("launch: " + text);
  return std::unexpected(text);
}

}  // namespace

void put_back_before_start(const std::shared_ptr<App>& app, const std::filesystem::path& game,
                           const LauncherConfig& config, const std::set<std::string>& going,
                           const KeeperRuns& runs, std::function<void(std::expected<void, std::string>)> then) {
  if (runs.empty()) return then({});
  const PutBackScope scope{going, catalogue_versions(config.components)};
  const Settings settings = app->settings.copy();
  auto mirrors = std::make_shared<net::MirrorList>(app_mirror_list(*app, settings.extra_mirror, &config));
  const std::uint64_t limit = cache_limit_bytes(settings);
  const std::shared_ptr<MainLoop> loop = app->services.main_loop;
  const std::shared_ptr<TaskPool> tasks = app->services.tasks;
  if (!loop || !tasks) return then(run_keepers(game, *mirrors, limit, runs, scope));  // nowhere to hand it
  tasks->spawn([loop, game, mirrors, limit, runs, scope, then = std::move(then)] {
    auto kept = std::make_shared<PutBack>(run_keepers(game, *mirrors, limit, runs, scope));
    loop->post([then, kept] { then(*kept); });
  });
}

}  // namespace obryn
