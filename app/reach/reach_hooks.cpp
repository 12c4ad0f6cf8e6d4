#include "app/reach/reach_hooks.hpp"

#include "core/catalogue/records.hpp"

namespace obryn {

// Without measurements the mirrors keep their list order.
net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config) {
  std::vector<std::string> catalogue_mirrors;
  if (config != nullptr) catalogue_mirrors = config->mirrors;
  return net::mirror_base_list(extra_mirror, catalogue_mirrors);
}

void mark_mirror_lost(const std::string&) {}

void start_reachability(const std::shared_ptr<App>&) {}

}  // namespace obryn
