#pragma once
// How the rest of the program meets the reachability registry.
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/net/mirror_list.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

struct LauncherConfig;
class ReachRegistry;
class ApiHosts;

// The mirror list of one job (the refresh, the update job, the cost plan): the user's extra
// mirror, then the catalogue's and the built-in mirrors in the registry's order. Also hands the
// bases to the registry's mirror slot.
net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config);
net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config,
                                ReachRegistry& registry,
                                std::string_view builtin_mirrors = build::mirror_bases);

// Tells the registry that a mirror failed in use.
void mark_mirror_lost(const std::string& base);

// The set-up step's share: seed both slots from settings, set the API and mirror bases,
// register the listener that saves each pass and emits `net_rank`, start both passes.
void start_reachability(const std::shared_ptr<App>& app);
// The same on a given registry and API list (which must outlive the passes it starts).
void start_reachability(const std::shared_ptr<App>& app, ReachRegistry& registry, ApiHosts& api,
                        std::string_view builtin_mirrors = build::mirror_bases);

}  // namespace obryn
