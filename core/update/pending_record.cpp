#include "core/update/pending_record.hpp"

#include <string_view>
#include <unordered_map>

namespace obryn {

State pending_record(const State& old, const std::vector<PendingFile>& queue) {
  State out = old;
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(old.files.size());
  // Keyed by the old record's texts, which stay put while `out`'s records are replaced.
  for (std::size_t i = 0; i < old.files.size(); ++i) at[old.files[i].path] = i;
  std::vector<StateFile> added;
  for (const auto& pending : queue) {
    // An empty digest matches no manifest's, so neither the check, the cost plan nor a LAN
    // peer's look-up takes the file for one whose contents are known.
    StateFile unknown{pending.file.path, 0, 0, ""};
    if (auto hit = at.find(pending.file.path); hit != at.end()) {
      out.files[hit->second] = std::move(unknown);
    } else {
      added.push_back(std::move(unknown));
    }
  }
  for (auto& file : added) out.files.push_back(std::move(file));
  return out;
}

}  // namespace obryn
