#pragma once
// The check before every start: the game folder brought in line with the add-on switches.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/keepers.hpp"

namespace obryn {

struct GuardResult {
  std::vector<std::string> off;  // what was moved aside or taken out, relative to the game folder
  bool loader = false;           // a stand-alone loader (winmm.dll with quellkit/) is present
  // The installs that must run again before the start: a path the guard took from an add-on
  // stays to one of them but holds another file than theirs (keepers_to_run).
  KeeperRuns put_back;
};

// Moves hand-installed copies aside, takes switched-off and conflicting add-ons out and rewrites
// the launch configurations' injected-library lists; names the installs that must run again
// before the start (put_back). Failures inside are passed over.
GuardResult launch_guard(App& app, const std::filesystem::path& game,
                         const std::vector<AddonFacts>& addons);

}  // namespace obryn
