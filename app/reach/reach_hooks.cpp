#include "app/reach/reach_hooks.hpp"

#include <span>
#include <vector>

#include "app/reach/reach_registry.hpp"
#include "app/reach/server_lists.hpp"
#include "core/catalogue/records.hpp"

namespace obryn {

net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config) {
  return app_mirror_list(extra_mirror, config, reach_registry());
}

net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config,
                                ReachRegistry& registry, std::string_view builtin_mirrors) {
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

void mark_mirror_lost(const std::string& base) { reach_mark_lost(kMirrorSlot, base); }

void start_reachability(const std::shared_ptr<App>& app) {
  start_reachability(app, reach_registry(), api_hosts());
}

void start_reachability(const std::shared_ptr<App>& app, ReachRegistry& registry, ApiHosts& api,
                        std::string_view builtin_mirrors) {
  // Cached records from the last run order the lists until the first passes end.
  Settings settings = app->settings.copy();
  registry.seed(kMirrorSlot, settings.net_data);
  registry.seed(kApiSlot, settings.net_api);

  // The catalogue is immutable once held; a copy of the handle is as good as the lock.
  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  if (config) api.set(config->api_hosts, registry);

  // Only for its side effect: the mirror slot's bases.
  (void)app_mirror_list(settings.extra_mirror, config.get(), registry, builtin_mirrors);

  registry.set_listener([app, &registry](reach_slot slot, const std::vector<Probe>& records) {
    net_rank_store(*app, registry, slot, records);
  });

  registry.schedule(kMirrorSlot, 0);
  registry.schedule(kApiSlot, 0);
}

}  // namespace obryn
