#include "app/game/launch_guard.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/game/steam.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/backup_copies.hpp"
#include "core/update/injected.hpp"
#include "core/update/injected_record.hpp"
#include "core/update/state.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/ascii.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDllFolder = "Obryn_DLLs";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool enabled(const AddonFacts& addon, const std::map<std::string, bool>& choices) {
  auto it = choices.find(addon.id);
  return it != choices.end() ? it->second : addon.default_;
}

// The add-on switches, copied out: the settings lock is never held across the guard's file work
// (the page's calls wait for it). The start under way refuses every switch change meanwhile.
std::map<std::string, bool> switches(App& app) {
  return app.settings.with([](const Settings& s) { return s.components; });
}

// An inject name is a file name inside Obryn_DLLs; anything else is never touched.
bool usable_inject(const AddonFacts& addon) { return is_plain_name(addon.inject); }

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// What a take-out did for the answer: the player's newer files it left standing, and, when it
// stopped, the add-on in `stuck` with why.
void tell(const std::string& id, const TakeOut& out, GuardResult& result) {
  const TakenOut& done = out ? *out : out.error().done;
  result.kept.insert(result.kept.end(), done.kept.begin(), done.kept.end());
  if (!out) result.stuck.push_back(TakeOutFailure{id, out.error(), out.error().done});
}

// What a round of moves aside left where it was, and where the moved ones went.
void tell(const MoveContext& moves, GuardResult& result) {
  result.not_moved.insert(result.not_moved.end(), moves.failed.begin(), moves.failed.end());
  if (!moves.moved.empty()) result.moved_to = moves.destination;
}

std::uint64_t unix_seconds(const App& app) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(app.services.clock->now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Switched-off add-ons are taken out (what they overwrote comes back), and a library still at
// their name, unless another enabled add-on or the mod itself uses a file of that name, is moved
// aside: the take-out has deleted the add-on's own, so what stands there now is the player's
// (given back from the backup, or put there by hand), and the player keeps it while the game
// does not load it.
std::vector<std::string> take_out_switched_off(App& app, const fs::path& game, const std::string& aside_folder,
                                               const std::vector<AddonFacts>& addons, GuardResult& result) {
  std::vector<TakeOutFailure>& stuck = result.stuck;
  MoveContext aside{game, aside_folder, {}, app.services.disk, {}};
  const std::map<std::string, bool> choices = switches(app);
  std::vector<const AddonFacts*> off;
  for (const auto& a : addons)
    if (usable_inject(a) && !enabled(a, choices)) off.push_back(&a);
  if (off.empty()) return {};
  // One reading for every take-out here and for the mod's own paths: what cannot be read leaves
  // every switched-off add-on in place, named, rather than moving the mod's own library aside.
  auto dir = GameDir::open(game);
  if (!dir) {
    for (const auto* a : off) stuck.push_back(TakeOutFailure{a->id, UpdateError::disk(game, dir.error())});
    return {};
  }
  auto reading = AddonReading::take(*dir, *app.services.disk);
  if (reading)
    if (auto failed = reading->failed_record_read()) reading = std::unexpected(*failed);
  if (!reading) {
    for (const auto* a : off) stuck.push_back(TakeOutFailure{a->id, reading.error()});
    return {};
  }
  std::set<std::string> keep;
  for (const auto& a : addons) {
    if (!a.inject.empty() && enabled(a, choices)) keep.insert(ascii_lowered(a.inject));
  }
  std::set<std::string> listed;
  for (const auto& f : reading->game_files().files) listed.insert(ascii_lowered(f.path));
  std::vector<std::string> noted;
  for (const auto* addon : off) {
    const AddonFacts& a = *addon;
    const fs::path dll = game / kDllFolder / a.inject;
    const bool was_file = is_file(dll);
    // An add-on not taken out still owns what stands at its name: nothing of it is moved.
    auto out = take_out_addon(*reading, a.id);
    tell(a.id, out, result);
    if (!out) continue;
    const std::string rel = std::string(kDllFolder) + "/" + a.inject;
    if (is_file(dll) && !keep.contains(ascii_lowered(a.inject)) && !listed.contains(ascii_lowered(rel)))
      move_to_backup(aside, rel);
    if (was_file && !is_file(dll)) noted.push_back(rel);
  }
  tell(aside, result);
  return noted;
}

// The add-on's library listed (`on`) or not in the launch configurations, and the mod's record
// told the new size and time of each rewritten one, so that a start cut between the two leaves
// a record the next step completes. A list or record that cannot be read or changed leaves an
// add-on going out stuck, named; one that stays on would start without its library, so the
// start stops there (no id), naming the file.
std::optional<std::vector<std::string>> set_listed(const GameDir& dir, Disk& disk, const AddonFacts& addon, bool on,
                                                   std::vector<TakeOutFailure>& stuck) {
  auto changed = set_injected_recorded(dir, addon.inject, on, disk);
  if (!changed) {
    stuck.push_back(TakeOutFailure{on ? std::string() : addon.id, changed.error()});
    return std::nullopt;
  }
  return std::move(*changed);
}

void take_out_conflicting(App& app, const GameDir& dir, const std::vector<AddonFacts>& addons,
                          GuardResult& result) {
  const fs::path& game = dir.path();
  for (const auto& a : addons) {
    if (find_conflicts(game, a).empty()) continue;
    tell(a.id, take_out_addon(game, a.id, *app.services.disk), result);
    if (a.inject.empty()) continue;
    (void)set_listed(dir, *app.services.disk, a, false, result.stuck);
  }
}

bool ends_with_folded(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && ascii_iequals(text.substr(text.size() - tail.size()), tail);
}

void rewrite_injected_lists(App& app, const GameDir& dir, const std::vector<AddonFacts>& addons,
                            std::vector<std::string>& off, std::vector<TakeOutFailure>& stuck) {
  const fs::path& game = dir.path();
  const std::map<std::string, bool> choices = switches(app);
  std::vector<std::string> candidates;
  for (const auto& a : addons) {
    if (!usable_inject(a)) continue;
    const bool on = component_wanted(game, a, choices) && is_file(game / kDllFolder / a.inject);
    auto changed = set_listed(dir, *app.services.disk, a, on, stuck);
    if (!changed) continue;
    if (!on && !changed->empty()) candidates.push_back(a.inject);
  }
  for (const auto& name : candidates) {
    bool known = false;
    for (const auto& entry : off) known = known || ends_with_folded(entry, name);
    if (!known) off.push_back(name);
  }
}

}  // namespace

GuardResult launch_guard(App& app, const fs::path& game, const std::vector<AddonFacts>& addons) {
  GuardResult result;
  // One folder for every file the guard moves aside: a library found at a switched-off add-on's
  // name goes beside the hand-installed copies, and the answer names the one place.
  const std::uint64_t secs = unix_seconds(app);
  MoveContext old_copies = prepare_game_folder(game, addons, secs, *app.services.disk);
  tell(old_copies, result);
  result.off = std::move(old_copies.moved);
  // The leftovers are told from the records: what cannot be read deletes nothing, and the start
  // stops naming it (a failure with no add-on's id).
  auto dir = GameDir::open(game);
  if (!dir) {
    result.stuck.push_back(TakeOutFailure{{}, UpdateError::disk(game, dir.error())});
    return result;
  }
  auto reading = AddonReading::take(*dir, *app.services.disk);
  if (reading)
    if (auto failed = reading->failed_record_read()) reading = std::unexpected(*failed);
  auto leftovers = reading ? remove_dll_leftovers(*reading, addons)
                           : std::expected<std::vector<std::string>, UpdateError>(std::unexpected(reading.error()));
  if (!leftovers) {
    result.stuck.push_back(TakeOutFailure{{}, leftovers.error()});
    return result;
  }
  append(result.off, std::move(*leftovers));
  append(result.off, take_out_switched_off(app, game, old_addons_folder(secs), addons, result));
  append(result.off, retire_obsolete_addons(game, addons, &result.stuck, *app.services.disk, &result.kept));
  take_out_conflicting(app, *dir, addons, result);
  rewrite_injected_lists(app, *dir, addons, result.off, result.stuck);
  result.loader = is_file(game / "winmm.dll") && is_folder(game / "quellkit");
  return result;
}

std::set<std::string> addons_the_guard_takes_out(App& app, const AddonReading& reading,
                                                 const std::vector<AddonFacts>& addons) {
  const fs::path& game = reading.game().path();
  std::set<std::string> going;
  for (auto& id : unlisted_addons(reading, addons)) going.insert(std::move(id));
  const std::map<std::string, bool> choices = switches(app);
  for (const auto& a : addons)
    if (usable_inject(a) && !enabled(a, choices)) going.insert(sanitize_id(a.id));
  for (const auto& a : addons)
    if (!find_conflicts(game, a).empty()) going.insert(sanitize_id(a.id));
  return going;
}

}  // namespace obryn
