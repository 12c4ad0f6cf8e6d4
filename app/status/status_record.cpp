/*
 * Builds the status record the page reads, as one JSON object. status_json resolves the game
 * folder, reads its install record, picks the effective channel, and renders each catalogue
 * component with its enabled state and option values from the settings, beside its conflicts and
 * installed version on disk. Unreadable records and unlistable folders read as empty instead of
 * failing the whole record. A launcher update notice is shown only when its version's digit runs
 * order after the running build's.
 */
#include "app/status/status_record.hpp"

#include "app/status/last_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "app/game/game_dir.hpp"
#include "app/reach/reach_hooks.hpp"
#include "core/update/removal.hpp"
#include "core/catalogue/option_value.hpp"
#include "core/catalogue/writer.hpp"
#include "core/game/steam.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/state.hpp"
#include "core/update/unlisted_addons.hpp"
#include "core/util/file_helpers.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

using Json = nlohmann::json;

namespace {


// Reported as cache_mb when the settings hold no value.
constexpr std::uint64_t kDefaultCacheMb = 6144;

// Linear search by id; the first match, or null when no channel matches or the list is empty.
const Channel* find_channel(const std::vector<Channel>& channels, std::string_view id) {
  auto it = std::find_if(channels.begin(), channels.end(),
                         [&](const Channel& c) { return c.id == id; });
  return it == channels.end() ? nullptr : &*it;
}

// The unsigned decimal runs of a text, everything else skipped: "1.10.2-rc3" gives {1, 10, 2, 3}.
// A run too large for 64 bits is kept as 0, not dropped, so the runs after it keep their
// positions.
std::vector<std::uint64_t> digit_runs(std::string_view text) {
  std::vector<std::uint64_t> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      auto digit = static_cast<std::uint64_t>(text[i] - '0');
      // Tested before multiplying: value * 10 + digit passes UINT64_MAX exactly when value >
      // (UINT64_MAX - digit) / 10. Once set, the flag stays while the rest of the run is consumed.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
    }
    runs.push_back(overflow ? 0 : value);
  }
  return runs;
}

// Paths taken from folder listings may hold bytes that JSON cannot carry.
Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(utf8_lossy(item));
  return out;
}

Json option_json(const Component& component, const ComponentOption& option, const Settings& s) {
  // Options are keyed in the settings as "component.option", e.g. "hud.scale".
  const std::string key = component.id + "." + option.id;
  auto on_entry = s.comp_options.find(key);
  // A stored on/off wins over the catalogue default.
  bool on = on_entry != s.comp_options.end() ? on_entry->second : option.default_;

  Json choices = Json::array();
  for (const auto& choice : option.choices) {
    choices.push_back(Json{{"name", serialize_text(choice.name)}, {"value", choice.value}});
  }
  std::string value;
  // An option with no choices reports an empty value; otherwise option_value resolves it from the
  // on state and the stored choice, which is absent when none was ever stored.
  if (!option.choices.empty()) {
    auto stored = s.comp_values.find(key);
    std::optional<std::string_view> stored_choice;
    if (stored != s.comp_values.end()) stored_choice = stored->second;
    value = option_value(option, on, stored_choice);
  }
  return Json{{"choices", std::move(choices)},
              {"group", serialize_text(option.group)},
              {"id", option.id},
              {"name", serialize_text(option.name)},
              {"on", on},
              {"value", std::move(value)}};
}

Json component_json(const Component& component, const Settings& s,
                    const std::optional<std::filesystem::path>& game) {
  auto enabled_entry = s.components.find(component.id);
  // A stored enabled state wins over the component's catalogue default.
  bool enabled = enabled_entry != s.components.end() ? enabled_entry->second : component.default_;

  Json conflicts = Json::array();
  std::string installed;
  // With no game folder, conflicts stay empty and installed stays "", which the page shows as not
  // installed.
  if (game) {
    conflicts = text_list(find_conflicts(*game, addon_facts(component)));
    // What the page shows: a record that cannot be read shows as not installed.
    if (auto target = component_target(*game, component.id))
      installed = read_state_checked(*target).value_or(State{}).version;
  }

  Json options = Json::array();
  for (const auto& option : component.effective_options()) {
    options.push_back(option_json(component, option, s));
  }
  return Json{{"category", component.category},
              {"conflicts", std::move(conflicts)},
              {"description", serialize_text(component.description)},
              {"enabled", enabled},
              {"home", component.home},
              {"id", component.id},
              {"installed", std::move(installed)},
              {"latest", component.version},
              {"name", serialize_text(component.name)},
              {"options", std::move(options)}};
}

// Installed add-ons the catalogue no longer lists: a sync takes them out, so the page counts them
// among the add-ons out of line with the choices.
Json unlisted_json(Disk& disk, const std::optional<std::filesystem::path>& game, const std::vector<AddonFacts>& addons) {
  // No game folder and a folder that cannot be opened both give an empty list.
  if (!game) return Json::array();
  auto dir = GameDir::open(*game);
  if (!dir) return Json::array();
  // What the page shows: a state folder that cannot be listed shows none.
  auto ids = component_ids(*dir, [&disk](int fd) { return disk.list_at(fd); }).value_or(std::vector<std::string>{});
  return text_list(unlisted_addons(std::move(ids), addons));
}

}  // namespace

std::string effective_channel(App& app, const std::vector<Channel>& channels,
                              std::string_view offered) {
  // Order of preference: the stored channel while the catalogue still lists it, then the offered
  // one, then the first marked default, then the first channel; empty only with no channels.
  // Example: stored "beta" no longer listed, offered "stable" listed, gives "stable".
  return app.settings.with([&](const Settings& s) -> std::string {
    if (s.channel && find_channel(channels, *s.channel) != nullptr) return *s.channel;
    if (find_channel(channels, offered) != nullptr) return std::string(offered);
    for (const auto& c : channels) {
      if (c.default_) return c.id;
    }
    return channels.empty() ? std::string() : channels.front().id;
  });
}

// Versions compare by their digit runs: notice "1.10" against running "1.9" gives {1, 10} against
// {1, 9}; 9 < 10, so the notice is newer. Equal runs are not newer.
bool is_newer_launcher(std::string_view notice_version, std::string_view running) {
  auto notice = digit_runs(notice_version);
  auto ours = digit_runs(running);
  // Lexicographic order is exactly the rule: first difference decides, else the longer list.
  return std::lexicographical_compare(ours.begin(), ours.end(), notice.begin(), notice.end());
}

Json launcher_update_json(const std::optional<LauncherUpdate>& notice, std::string_view running) {
  // No notice, or one not newer than the running build, gives null and the page shows no update.
  if (!notice || !is_newer_launcher(notice->version, running)) return nullptr;
  std::string url;
  // The link for this system, else the "all" link, else an empty text.
  if (auto it = notice->urls.find(std::string(build::system_name)); it != notice->urls.end()) {
    url = it->second;
  } else if (auto all = notice->urls.find("all"); all != notice->urls.end()) {
    url = all->second;
  }
  return Json{{"text", serialize_text(notice->text)}, {"url", url}, {"version", notice->version}};
}

bool executable_in_game_dir(const std::filesystem::path& executable) {
  std::filesystem::path folder = executable.parent_path();
  // The executable's own folder and up to two of its parents are checked: /g/bin/x/launcher checks
  // /g/bin/x, /g/bin and /g.
  for (int level = 0; level < 3; ++level) {
    if (folder.empty()) return false;
    if (has_marker(folder, "DOW2.exe")) return true;
    if (!folder.has_relative_path()) return false;  // the root has no parent
    folder = folder.parent_path();
  }
  return false;
}

bool in_game_dir() {
  std::error_code ec;
  // The running executable's path; any error counts as not being in a game folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  return executable_in_game_dir(exe);
}

Json status_json(App& app) {
  std::shared_ptr<const LauncherConfig> config = app.config.copy();
  std::optional<std::filesystem::path> game = resolve_game_dir(app);
  // A folder name that JSON cannot carry is outside what the launcher supports.
  if (game && !is_utf8_path(*game)) game.reset();
  // What the page shows: a record that cannot be read shows as nothing installed.
  State state = game ? read_state_checked(game_target(*game)).value_or(State{}) : State{};

  // Static so that channels can bind to an empty list when no catalogue is loaded.
  static const std::vector<Channel> kNoChannels;
  const std::vector<Channel>& channels = config ? config->channels : kNoChannels;
  // The installed channel is offered as the fallback when no stored channel is still listed.
  std::string channel = effective_channel(app, channels, state.channel);
  const Channel* target = find_channel(channels, channel);

  // One copy of the settings feeds every component row and field below, so they read the same
  // values.
  Settings s = app.settings.copy();

  Json components = Json::array();
  std::vector<AddonFacts> addons;
  if (config) {
    for (const auto& component : config->components) {
      components.push_back(component_json(component, s, game));
    }
    // These facts feed the old-copy and unlisted-add-on checks further down.
    addons = addon_facts_of(config->components);
  }

  Json costs = Json::object();
  for (const auto& [version, bytes] : app.costs.copy()) costs[version] = bytes;

  std::string main_channel;
  // The first channel marked default; unlike effective_channel there is no fallback to the first
  // channel, so it stays empty when none is marked.
  for (const auto& c : channels) {
    if (c.default_) {
      main_channel = c.id;
      break;
    }
  }

  Json prev_channel = nullptr;
  // Shown only when it differs from the current channel and the catalogue still lists it;
  // otherwise null.
  if (s.prev_channel && *s.prev_channel != channel && find_channel(channels, *s.prev_channel)) {
    prev_channel = *s.prev_channel;
  }

  std::string target_version = target ? target->version : std::string();
  // Needs an installed version: a folder with none shows no update even with a target. Any
  // difference counts, whether the target is higher or lower.
  bool update_available = !state.version.empty() && target && target->version != state.version;

  Json release_news = Json::array();
  for (auto& item : app.release_news.copy()) release_news.push_back(std::move(item));

  // Only the number of mirrors is reported, built from the settings' extra mirror and the
  // catalogue.
  std::size_t mirror_count = app_mirror_list(app, s.extra_mirror, config.get()).urls.size();

  Json record = Json::object();
  record["busy"] = app.busy.load();
  record["cache_mb"] = s.cache_mb.value_or(kDefaultCacheMb);
  record["channel"] = channel;
  // Unset reads as false, as it does for on_close_requested.
  record["close_quits"] = s.close_quits.value_or(false);
  record["components"] = std::move(components);
  record["config"] = config ? Json(*config) : Json(nullptr);
  record["config_loaded"] = config != nullptr;
  record["costs"] = std::move(costs);
  record["dismissed"] = s.dismissed;
  record["extra_mirror"] = s.extra_mirror;
  record["game_dir"] = game ? Json(game->string()) : Json(nullptr);
  record["game_found"] = game.has_value();
  record["game_running"] = app.game_running.load();
  record["game_starting"] = app.game_starting.load();
  record["in_game_dir"] = in_game_dir();
  record["installed_channel"] = state.channel;
  record["installed_version"] = state.version;
  // A removal that stopped after the mod's own files began to go: whatever the record says, the
  // mod is only partly there.
  record["removal_unfinished"] = game && removal_unfinished(*game);
  // Unset reads as true, matching apply_lan_flag, which turns sharing off only for an explicit
  // false.
  record["lan_share"] = s.lan_share.value_or(true);
  record["lang"] = s.lang;
  record["last_error"] = app.last_error.copy();
  record["last_failure"] = last_failure_json(app);
  // Compared against the running build's version.
  record["launcher_update"] =
      launcher_update_json(config ? config->launcher_update : std::nullopt, build::launcher_version);
  record["launcher_version"] = build::launcher_version;
  record["main_channel"] = main_channel;
  record["mirror_count"] = mirror_count;
  record["mute_mention"] = s.mute_mention.value_or(false);
  // Without a game folder there is nothing to search.
  record["old_copies"] = game ? text_list(find_old_copies(*game, addons)) : Json::array();
  record["os"] = build::system_name;
  record["prev_channel"] = std::move(prev_channel);
  record["release_news"] = std::move(release_news);
  record["roomgate_dll"] = game && has_marker(*game / "Obryn_DLLs", "RoomGate.dll");
  record["steam_found"] = !steam_roots(app.services.steam).empty();
  record["target_version"] = target_version;
  // Without a catalogue no add-on can be called unlisted, so the list stays empty.
  record["unlisted_addons"] = config ? unlisted_json(*app.services.disk, game, addons) : Json::array();
  // True only with an installed version differing from the target's.
  record["update_available"] = update_available;
  record["usage_stats"] = s.usage_stats.value_or(true);
  return record;
}

}  // namespace obryn
