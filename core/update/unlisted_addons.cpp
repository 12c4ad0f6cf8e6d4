#include "core/update/unlisted_addons.hpp"

#include <set>

#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {

std::vector<std::string> unlisted_addons(std::vector<std::string> ids, const std::vector<AddonFacts>& addons) {
  std::set<std::string> listed;
  for (const auto& a : addons) listed.insert(sanitize_id(a.id));
  std::vector<std::string> out;
  for (auto& id : ids) {
    // Compared in the form its state file name takes, so that a stray name that reduces to a
    // catalogue add-on's id never counts as that add-on.
    const std::string clean = sanitize_id(id);
    if (!clean.empty() && !listed.contains(clean)) out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> unlisted_addons(const AddonReading& reading, const std::vector<AddonFacts>& addons) {
  std::vector<std::string> ids;
  for (const auto& addon : reading.addons()) ids.push_back(addon.id);
  return unlisted_addons(std::move(ids), addons);
}

}  // namespace obryn
