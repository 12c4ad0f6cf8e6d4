#pragma once
// Installed add-ons that left the catalogue: what the next retirement takes out.
#include <string>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/housekeeping.hpp"

namespace obryn {

// The ids, as their state files name them, of the add-ons with a record in `reading` whose id
// (in the form its state file name takes) no catalogue add-on in `addons` has, in listing order:
// exactly those retire_obsolete_addons takes out.
std::vector<std::string> unlisted_addons(const AddonReading& reading, const std::vector<AddonFacts>& addons);
// The same of the ids `ids` (component_ids) for what only shows them.
std::vector<std::string> unlisted_addons(std::vector<std::string> ids, const std::vector<AddonFacts>& addons);

}  // namespace obryn
