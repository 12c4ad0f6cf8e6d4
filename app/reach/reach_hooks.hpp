#pragma once
// How the rest of the program meets the reachability registry.
#include <memory>
#include <string>

#include "app/app.hpp"
#include "core/net/mirror_list.hpp"

namespace obryn {

struct LauncherConfig;

// The mirror list of one job (the refresh, the update job, the cost plan): the user's extra
// mirror, then the catalogue's and the built-in mirrors in the registry's order. Also hands the
// bases to the registry's mirror slot.
net::MirrorList app_mirror_list(const std::string& extra_mirror, const LauncherConfig* config);

// Tells the registry that a mirror failed in use.
void mark_mirror_lost(const std::string& base);

// The set-up step's share: seed both slots from settings, set the API and mirror bases,
// register the listener that saves each pass and emits `net_rank`, start both passes.
void start_reachability(const std::shared_ptr<App>& app);

}  // namespace obryn
