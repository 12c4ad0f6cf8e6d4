#pragma once
// The check before every start: the game folder brought in line with the add-on switches.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/housekeeping.hpp"

namespace obryn {

struct GuardResult {
  std::vector<std::string> off;  // what was moved aside or taken out, relative to the game folder
  bool loader = false;           // a stand-alone loader (winmm.dll with quellkit/) is present
  std::vector<TakeOutFailure> stuck;  // add-ons that could not be taken out, and why
};

// Moves hand-installed copies aside, takes switched-off, conflicting and retired add-ons out and
// rewrites the launch configurations' injected-library lists. An add-on that could not be taken
// out keeps its record and backup and is named in `stuck` (the next start tries again). A record
// or listing the guard decides from that cannot be read is in `stuck` with no id: what follows
// it is not done, and the game does not start. Other failures inside are passed over.
GuardResult launch_guard(App& app, const std::filesystem::path& game,
                         const std::vector<AddonFacts>& addons);

// The add-ons launch_guard takes out, as their state files name them: those with a record in
// `reading` the catalogue dropped, the switched-off ones with a library, and those with a
// conflicting file present. Before the guard, the installs that keep a path one of them records
// run again (keepers_before_going, put_back_before_start).
class AddonReading;
std::set<std::string> addons_the_guard_takes_out(App& app, const AddonReading& reading,
                                                 const std::vector<AddonFacts>& addons);

}  // namespace obryn
