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
  // The player's newer files the take-outs left standing, with where the copies they had
  // replaced went; and the files a move aside left where they were, with why.
  std::vector<KeptAside> kept;
  std::vector<NotMoved> not_moved;
  std::string moved_to;  // the folder below the game folder the moved copies went to
};

// Moves hand-installed copies aside, takes switched-off, conflicting and retired add-ons out and
// rewrites the launch configurations' injected-library lists. An add-on that could not be taken
// out keeps its record and backup and is named in `stuck` (the next start tries again). A record
// or listing the guard decides from that cannot be read is in `stuck` with no id: what follows
// it is not done, and the game does not start. A file that does not move aside stays, named in
// `not_moved`, and the start goes on. Every move and take-out goes through the app's disk.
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
