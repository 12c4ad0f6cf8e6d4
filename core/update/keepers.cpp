#include "core/update/keepers.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/hash/sha256.hpp"
#include "core/update/state.hpp"

namespace obryn {
namespace {

// Every recorded path with the installs that record it, in the order of SharedPaths.
SharedPaths recorders_of(const AddonReading& reading) {
  SharedPaths out;
  auto add = [&](const std::string& id, std::vector<StateFile> files) {
    for (auto& f : files) {
      auto& list = out[std::move(f.path)];
      // A record that lists a path twice still is one recorder.
      if (list.empty() || list.back().id != id) list.push_back(Keeper{id, std::move(f.sha)});
    }
  };
  add("", reading.game_files().files);
  for (const auto& addon : reading.addons()) add(addon.id, reading.listed_files(addon));
  return out;
}

bool records(const std::vector<Keeper>& list, const std::string& id) {
  return std::ranges::any_of(list, [&](const Keeper& k) { return k.id == id; });
}

// Whether the file at `path` is the one a recorder's record gives it. Nothing there, or no
// regular file (a link, a folder), is no recorder's file; a regular file that cannot be read is
// the answer.
std::expected<bool, UpdateError> holds_recorded_file(const AddonReading& reading, const std::string& path,
                                                     const std::vector<Keeper>& recorders) {
  auto unreadable = [&](const std::error_code& ec) {
    return std::unexpected(UpdateError::disk(path + ": cannot be read: " + ec.message()));
  };
  auto opened = reading.open_players_file(path);
  if (!opened) return unreadable(opened.error());
  if (!*opened) return false;
  auto digest = sha256_file((*opened)->release());
  if (!digest) return unreadable(std::make_error_code(std::errc::io_error));
  const std::string sha = to_hex(digest->sha256);
  return std::ranges::any_of(recorders, [&](const Keeper& k) { return k.sha == sha; });
}

// `path` goes to the first of `keepers` unless it holds a file of one of them.
std::expected<void, UpdateError> note_keeper(KeeperRuns& out, const AddonReading& reading, const std::string& path,
                                             const std::vector<Keeper>& keepers) {
  auto holds = holds_recorded_file(reading, path, keepers);
  if (!holds) return std::unexpected(holds.error());
  if (!*holds) out[keepers.front().id].push_back(path);
  return {};
}

// Once an install with a record goes, the add-ons outside `going` whose record cannot be read
// run first, whatever they keep.
void unreadable_keepers(KeeperRuns& out, const AddonReading& reading, const std::set<std::string>& going) {
  const bool one_goes = std::ranges::any_of(going, [&](const std::string& id) { return reading.addon(id) != nullptr; });
  if (!one_goes) return;
  for (const auto& addon : reading.addons()) {
    if (addon.record || going.contains(addon.id)) continue;
    auto& paths = out[addon.id];
    for (const auto& path : reading.copies(addon.id))
      if (std::ranges::find(paths, path) == paths.end()) paths.push_back(path);
    if (paths.empty()) paths.push_back(std::string(kStateFolder) + "/" + component_target({}, addon.id)->state_name);
  }
}

}  // namespace

SharedPaths shared_paths(const AddonReading& reading) {
  SharedPaths all = recorders_of(reading);
  std::erase_if(all, [](const auto& entry) { return entry.second.size() < 2; });
  return all;
}

KeeperCheck keepers_to_run(const AddonReading& reading, const SharedPaths& before) {
  KeeperRuns out;
  if (before.empty()) return out;
  const SharedPaths now = recorders_of(reading);
  for (const auto& [path, was] : before) {
    auto kept = now.find(path);
    // Nobody keeps it any more: the player's own copy came back with the last take-out.
    if (kept == now.end()) continue;
    const auto& current = kept->second;
    const bool one_went = std::ranges::any_of(was, [&](const Keeper& k) { return !records(current, k.id); });
    if (!one_went) continue;
    if (auto noted = note_keeper(out, reading, path, current); !noted) return std::unexpected(noted.error());
  }
  return out;
}

KeeperCheck keepers_before_going(const AddonReading& reading, const std::set<std::string>& going) {
  KeeperRuns out;
  if (going.empty()) return out;
  for (const auto& [path, all] : recorders_of(reading)) {
    std::vector<Keeper> staying;
    for (const auto& k : all)
      if (!going.contains(k.id)) staying.push_back(k);
    if (staying.empty() || staying.size() == all.size()) continue;
    if (auto noted = note_keeper(out, reading, path, staying); !noted) return std::unexpected(noted.error());
  }
  unreadable_keepers(out, reading, going);
  return out;
}

}  // namespace obryn
