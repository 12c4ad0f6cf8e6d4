#include "app/reach/reach_hooks.hpp"

#include <span>
#include <string_view>
#include <vector>

#include "app/process_state.hpp"
#include "app/reach/reach_registry.hpp"
#include "app/reach/server_lists.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {
namespace {

net::MirrorList ranked_mirror_list(ReachRegistry& registry, const std::string& extra_mirror,
                                   const LauncherConfig* config, std::string_view builtin_mirrors) {
  std::span<const std::string> catalogue_mirrors;
  if (config != nullptr) catalogue_mirrors = config->mirrors;
  net::MirrorRanking ranking{
      .set_bases = [&registry](const std::vector<std::string>& bases) {
        registry.set_bases(kMirrorSlot, bases);
      },
      .order = [&registry](const std::vector<std::string>& candidates) {
        return registry.order(kMirrorSlot, candidates);
      },
  };
  return net::mirror_base_list(extra_mirror, catalogue_mirrors, builtin_mirrors, ranking);
}

}  // namespace

net::MirrorList app_mirror_list(const App& app, const std::string& extra_mirror, const LauncherConfig* config) {
  const ProcessState& process = *app.services.process;
  return ranked_mirror_list(*process.reach, extra_mirror, config, process.builtin_mirrors);
}

std::function<void(const std::string& base)> mirror_lost_reporter(const App& app) {
  return [registry = app.services.process->reach](const std::string& base) {
    registry->mark_lost(kMirrorSlot, base);
  };
}

void start_reachability(const std::shared_ptr<App>& app) {
  ProcessState& process = *app->services.process;
  ReachRegistry& registry = *process.reach;

  // Cached records from the last run order the lists until the first passes end.
  Settings settings = app->settings.copy();
  registry.seed(kMirrorSlot, settings.net_data);
  registry.seed(kApiSlot, settings.net_api);

  // The catalogue is immutable once held; a copy of the handle is as good as the lock.
  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  if (config) process.api_hosts->set(config->api_hosts, registry);

  // Only for its side effect: the mirror slot's bases.
  (void)ranked_mirror_list(registry, settings.extra_mirror, config.get(), process.builtin_mirrors);

  // The registry belongs to the app's process state: a strong hold on the app would keep both
  // alive for good.
  registry.set_listener(
      [weak = std::weak_ptr<App>(app), &registry](reach_slot slot, const std::vector<Probe>& records) {
        if (auto held = weak.lock()) net_rank_store(*held, registry, slot, records);
      });

  registry.schedule(kMirrorSlot, 0);
  registry.schedule(kApiSlot, 0);
}

}  // namespace obryn
