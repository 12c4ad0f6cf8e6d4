#pragma once
// How the rest of the program meets the reachability registry.
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "core/net/mirror_list.hpp"

namespace obryn {

struct LauncherConfig;

// The mirror list of one job (the refresh, the update job, the cost plan): the user's extra
// mirror, then the catalogue's and the built-in mirrors in the order of the app's registry.
// Also hands the bases to the registry's mirror slot.
net::MirrorList app_mirror_list(const App& app, const std::string& extra_mirror, const LauncherConfig* config);

// Tells the app's registry that a mirror failed in use (the reporter keeps the registry alive).
std::function<void(const std::string& base)> mirror_lost_reporter(const App& app);

// The set-up step's share, on the app's registry and API hosts: seed both slots from settings,
// set the API and mirror bases, register the listener that saves each pass and emits
// `net_rank`, start both passes.
void start_reachability(const std::shared_ptr<App>& app);

}  // namespace obryn
