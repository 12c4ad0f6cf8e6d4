#include "core/update/keepers.hpp"

#include <algorithm>

#include "core/hash/sha256.hpp"
#include "core/update/state.hpp"

namespace obryn {
namespace {

// Every recorded path with the installs that record it, in the order of SharedPaths.
SharedPaths recorders_of(const GameDir& game) {
  SharedPaths out;
  auto add = [&](const std::string& id, std::vector<StateFile> files) {
    for (auto& f : files) {
      auto& list = out[std::move(f.path)];
      // A record that lists a path twice still is one recorder.
      if (list.empty() || list.back().id != id) list.push_back(Keeper{id, std::move(f.sha)});
    }
  };
  add("", read_state(game, game_target(game.path())).files);
  for (const auto& id : list_component_states(game)) {
    if (auto target = component_target(game.path(), id)) add(id, read_state(game, *target).files);
  }
  return out;
}

bool records(const std::vector<Keeper>& list, const std::string& id) {
  return std::ranges::any_of(list, [&](const Keeper& k) { return k.id == id; });
}

// Whether the file at `path` is the one a recorder's record gives it. Anything that cannot be
// read as a file there (gone, a link, a folder) is no recorder's file.
bool holds_recorded_file(const GameDir& game, const std::string& path, const std::vector<Keeper>& recorders) {
  auto opened = game.open_file(path);
  if (!opened) return false;
  auto digest = sha256_file(opened->fd.release());
  if (!digest) return false;
  const std::string sha = to_hex(digest->sha256);
  return std::ranges::any_of(recorders, [&](const Keeper& k) { return k.sha == sha; });
}

// `path` goes to the first of `keepers` unless it holds a file of one of them.
void note_keeper(KeeperRuns& out, const GameDir& game, const std::string& path, const std::vector<Keeper>& keepers) {
  if (!holds_recorded_file(game, path, keepers)) out[keepers.front().id].push_back(path);
}

}  // namespace

SharedPaths shared_paths(const GameDir& game) {
  SharedPaths all = recorders_of(game);
  std::erase_if(all, [](const auto& entry) { return entry.second.size() < 2; });
  return all;
}

SharedPaths shared_paths(const std::filesystem::path& game_path) {
  auto game = GameDir::open(game_path);
  return game ? shared_paths(*game) : SharedPaths{};
}

KeeperRuns keepers_to_run(const std::filesystem::path& game_path, const SharedPaths& before) {
  if (before.empty()) return {};
  auto game = GameDir::open(game_path);
  return game ? keepers_to_run(*game, before) : KeeperRuns{};
}

KeeperRuns keepers_to_run(const GameDir& game, const SharedPaths& before) {
  KeeperRuns out;
  if (before.empty()) return out;
  const SharedPaths now = recorders_of(game);
  for (const auto& [path, was] : before) {
    auto kept = now.find(path);
    // Nobody keeps it any more: the player's own copy came back with the last take-out.
    if (kept == now.end()) continue;
    const auto& current = kept->second;
    const bool one_went = std::ranges::any_of(was, [&](const Keeper& k) { return !records(current, k.id); });
    if (one_went) note_keeper(out, game, path, current);
  }
  return out;
}

KeeperRuns keepers_before_going(const std::filesystem::path& game_path, const std::set<std::string>& going) {
  if (going.empty()) return {};
  auto game = GameDir::open(game_path);
  return game ? keepers_before_going(*game, going) : KeeperRuns{};
}

KeeperRuns keepers_before_going(const GameDir& game, const std::set<std::string>& going) {
  KeeperRuns out;
  if (going.empty()) return out;
  for (const auto& [path, all] : recorders_of(game)) {
    std::vector<Keeper> staying;
    for (const auto& k : all)
      if (!going.contains(k.id)) staying.push_back(k);
    if (!staying.empty() && staying.size() < all.size()) note_keeper(out, game, path, staying);
  }
  return out;
}

}  // namespace obryn
