/*
 * Works out, for each catalogue channel, how many bytes the game folder still lacks for that
 * channel's manifest, and stores the map in App::costs. update_plan first gives a mod installed
 * without the launcher a record, because the cost reads that record. It then loads the installed
 * manifest once and prices every channel's manifest against the state, the blob cache and the
 * installed chunks.
 */
#include "app/update/cost_plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/game/game_dir.hpp"
#include "app/reach/reach_hooks.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/load_manifest.hpp"
#include "core/update/blob_cache.hpp"
#include "core/update/run.hpp"

namespace obryn {

namespace {

// The module file that marks a mod installed without the launcher.
constexpr const char* kModuleFile = "Obryn.module";

// Runs only when the record reads as having no files, the module file exists and no job is busy.
// Default channels are tried first, the rest in catalogue order (stable sort). It stops at the
// first manifest that adopt_install accepts; a manifest that fails to load is skipped.
void adopt_unrecorded_install(App& app, const std::filesystem::path& game, const LauncherConfig& config,
                              net::MirrorList& mirrors) {
  const InstallTarget target = game_target(game);
  // Only a record known to be none is adopted over (adopt_install checks again).
  auto recorded = read_state_checked(target);
  if (!recorded || !recorded->files.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(game / kModuleFile, ec)) return;
  if (app.busy.load()) return;

  std::vector<const Channel*> order;
  for (const auto& c : config.channels) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(),
                   [](const Channel* a, const Channel* b) { return a->default_ && !b->default_; });
  for (const Channel* channel : order) {
    auto manifest = load_manifest(game, mirrors, channel->version);
    if (!manifest) continue;
    if (adopt_install(target, *manifest, channel->id)) return;
  }
}

}  // namespace

std::uint64_t manifest_cost(const std::filesystem::path& game, const Manifest& target, const State& state,
                            const Manifest* installed) {
  std::unordered_map<std::string, std::string> recorded;
  // Recorded digest by path, matched against the lowercase hex of the target file's SHA-256.
  for (const auto& f : state.files) recorded[f.path] = f.sha;
  std::unordered_map<std::string, std::unordered_set<std::uint64_t>> installed_chunks;
  if (installed != nullptr) {
    for (const auto& f : installed->files) {
      auto& ids = installed_chunks[f.path];
      for (const auto& c : f.chunks) ids.insert(c.id);
    }
  }

  std::uint64_t total = 0;
  for (const auto& file : target.files) {
    const std::string hex = hex_lower(file.sha256);
    if (auto it = recorded.find(file.path); it != recorded.end() && it->second == hex) continue;
    std::error_code ec;
    if (std::filesystem::exists(blob_cache_folder(game) / hex, ec)) continue;
    // Example: a 100-byte file in chunks A (60) and B (40), where the installed manifest lists
    // only A at that path, costs 40.
    if (auto it = installed_chunks.find(file.path); it != installed_chunks.end()) {
      for (const auto& c : file.chunks) {
        if (!it->second.contains(c.id)) total += c.len;
      }
      continue;
    }
    total += file.size;
  }
  return total;
}

void update_plan(App& app) {
  std::shared_ptr<const LauncherConfig> config = app.config.copy();
  if (!config) return;
  auto game = resolve_game_dir(app);
  if (!game) return;
  Settings settings = app.settings.copy();
  net::MirrorList mirrors = app_mirror_list(app, settings.extra_mirror, config.get());

  adopt_unrecorded_install(app, *game, *config, mirrors);

  // An estimate: a record that cannot be read counts as nothing installed.
  const State state = read_state_checked(game_target(*game)).value_or(State{});
  // With the mod not installed (removed, say) the estimate writes nothing into the game folder.
  const ManifestCache cache = state.version.empty() ? ManifestCache::leave : ManifestCache::keep;
  std::optional<Manifest> installed;
  if (!state.version.empty()) {
    if (auto m = load_manifest(*game, mirrors, state.version)) installed = std::move(*m);
  }

  std::map<std::string, std::uint64_t> costs;
  for (const auto& channel : config->channels) {
    auto manifest = load_manifest(*game, mirrors, channel.version, cache);
    // A channel whose manifest cannot be loaded gets no entry.
    if (!manifest) continue;
    // Keyed by version, so channels that share a version share one entry.
    costs[channel.version] = manifest_cost(*game, *manifest, state, installed ? &*installed : nullptr);
  }
  app.costs.set(std::move(costs));
}

}  // namespace obryn
