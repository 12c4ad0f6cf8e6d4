#include "app/game/hotkeys_commands.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/game/game_dir.hpp"
#include "app/game/key_file_writes.hpp"
#include "app/process_state.hpp"
#include "app/settings/settings.hpp"
#include "core/fs/file_id.hpp"
#include "core/util/errno_name.hpp"
#include "core/hotkeys/key_file_refusals.hpp"
#include "core/hotkeys/gridkeys_setting.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"

namespace obryn {

namespace {

using Bindings = std::map<std::string, std::string>;

bool is_fixed_group(std::string_view group) {
  return group == "campaign" || group == "letters" || group == "system";
}

std::string text_member(const nlohmann::json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "changes" must be an object of texts; the dispatcher only checks that it is there.
std::expected<Bindings, std::string> read_changes(const Args& args) {
  auto refuse = [](const char* why) {
    return std::unexpected("invalid args `changes` for command `hotkeys_save`: " +
                           std::string(why));
  };
  OBRYN_ARG(changes, args.any("changes"));
  if (!changes.is_object()) return refuse("expected an object of strings");
  Bindings out;
  for (const auto& [key, value] : changes.items()) {
    if (!value.is_string()) return refuse("expected an object of strings");
    out[key] = value.get<std::string>();
  }
  return out;
}

// Settles `reply` with `body`'s answer once every key write pressed before has ended. The body
// is told the latest game start at the press: a start begun later waits for this write.
void in_press_order(const std::shared_ptr<App>& app, std::shared_ptr<Reply> reply,
                    std::string_view command, std::function<Answer(std::uint64_t)> body) {
  const std::uint64_t latest_start = app->game_starting.latest();
  app->services.process->key_file_writes->push(
      app->services.tasks,
      {[reply, command, body = std::move(body), latest_start] {
         settle_with(*reply, command, [&] { return body(latest_start); });
       },
       [reply, command](const std::string& why) {
         reply->reject(std::string(command) + ": " + why);
       }});
}

// While the game runs or starts the key files are the game's: a key write is refused as such,
// so the page can say the keys wait for the game to close (not that add-ons do).
std::expected<void, Failure> keys_free(const App& app, std::uint64_t latest_start) {
  if (auto busy = game_busy_guard(app, latest_start); !busy)
    return std::unexpected(Failure("keys_busy", {}, std::string(kKeysBusyText)));
  return {};
}

// A key file the system refused: the file and the system's code, so the page words the cause in
// the player's language; any other refusal stays the back end's text.
Failure key_file_failure(const std::string& text) {
  if (auto reason = split_system_reason(text))
    return Failure("disk", {{"path", reason->what}, {"errno", reason->errno_name}}, text);
  return Failure(text);
}

// A key text the game would not know: refused before any write, naming the binding and the
// text, so the page words it without reading the sentence.
std::optional<Failure> unknown_key(const Bindings& bindings, const KnownKeys& known) {
  for (const auto& [key, text] : bindings) {
    if (!known.knows(text))
      return Failure("unknown_key", {{"key", key}, {"value", text}},
                     key + ": \"" + text + "\"" + std::string(key_refusal::kUnknownKeyEnd));
  }
  return std::nullopt;
}

// The game's key for each binding the player may change; of a key on two lines, the later
// line's.
Bindings editable_defaults(const std::vector<KeyEntry>& entries) {
  Bindings defaults;
  for (const KeyEntry& entry : entries) {
    if (is_fixed_group(entry.group)) continue;
    defaults[binding_key(entry)] = entry.default_;
  }
  return defaults;
}

// What tells whether keydefaults.lua changed since it was read, without reading it again:
// the launcher replaces it (a new file), a hand edit changes its time or size.
std::optional<FileStamp> stamp_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

Answer save_bindings(App& app, const Bindings& changes, std::uint64_t latest_start) {
  if (auto busy = keys_free(app, latest_start); !busy) return std::unexpected(busy.error());
  const auto folder = key_settings_dir(app.services.steam);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));

  // The loop's own commands wait for the settings while they are held, so what a large key
  // file costs is done before: the game's defaults (its own file, never written here) and the
  // bindings of keydefaults.lua. The lock covers checking that keydefaults.lua is still the
  // file read (a game start may have rebuilt it meanwhile: then it is read again), writing the
  // files and saving settings.json, so the saved bindings and the files never disagree for
  // another caller. The answer, the costliest part, is built after it.
  auto defaults = read_key_defaults(*folder);
  if (!defaults) return std::unexpected(defaults.error());
  const KnownKeys known(defaults->entries);
  const Bindings game_keys = editable_defaults(defaults->entries);
  const std::filesystem::path own_file = *folder / "keydefaults.lua";
  // Bindings the player wrote into keydefaults.lua by hand are kept (an unbinding too), unless
  // the game would not know the key: such a text is never written back into a Lua file.
  auto hand_made = [&] {
    Bindings kept;
    for (auto& [key, text] : read_user_bindings(*folder, *defaults)) {
      if (known.knows(text)) kept.emplace(key, std::move(text));
    }
    return kept;
  };
  const std::optional<FileStamp> read_stamp = stamp_at(own_file);
  Bindings hand = hand_made();
  auto saved = app.settings.with([&](Settings& s) -> std::expected<Bindings, Failure> {
    // Asked again where the write happens: the check and the write see one state.
    if (auto busy = keys_free(app, latest_start); !busy) return std::unexpected(busy.error());
    if (stamp_at(own_file) != read_stamp) hand = hand_made();
    Bindings bindings = s.hotkeys;
    for (auto& [key, text] : hand) bindings.try_emplace(key, std::move(text));
    for (const auto& [key, text] : changes) {
      auto it = game_keys.find(key);
      if (it == game_keys.end()) continue;  // not a binding the player may change
      if (it->second == text) {
        bindings.erase(key);
      } else {
        bindings[key] = text;
      }
    }
    if (auto refused = unknown_key(bindings, known)) return std::unexpected(std::move(*refused));
    auto written = write_keydefaults(*folder, *defaults, bindings);
    if (!written) return std::unexpected(key_file_failure(written.error()));
    s.hotkeys = bindings;
    save_settings(s);
    return bindings;
  });
  if (!saved) return std::unexpected(saved.error());
  return hotkeys_answer(*folder, std::move(defaults->entries), *saved);
}

// The record as the files hold it now: the player's bindings in keydefaults.lua, with the saved
// bindings over them.
nlohmann::json files_answer(App& app, const std::filesystem::path& folder, KeyDefaults defaults) {
  Bindings shown = read_user_bindings(folder, defaults);
  app.settings.with([&](const Settings& s) {
    for (const auto& [key, text] : s.hotkeys) shown[key] = text;
  });
  return hotkeys_answer(folder, std::move(defaults.entries), shown);
}

// The grid switch touches configuration.lua alone: whatever keydefaults.lua or the saved
// bindings hold, the switch is set or refused on its own, and a key save never carries it.
Answer set_grid(App& app, bool grid, std::uint64_t latest_start) {
  if (auto busy = keys_free(app, latest_start); !busy) return std::unexpected(busy.error());
  const auto folder = key_settings_dir(app.services.steam);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));
  // Without the game's defaults the panel has nothing to show the switch with.
  auto defaults = read_key_defaults(*folder);
  if (!defaults) return std::unexpected(defaults.error());
  auto set = app.settings.with([&](Settings&) -> std::expected<void, Failure> {
    if (auto busy = keys_free(app, latest_start); !busy) return busy;
    if (auto written = write_gridkeys(*folder, grid); !written) return std::unexpected(key_file_failure(written.error()));
    return {};
  });
  if (!set) return std::unexpected(set.error());
  return files_answer(app, *folder, std::move(*defaults));
}

Answer reset_bindings(App& app, std::uint64_t latest_start) {
  if (auto busy = keys_free(app, latest_start); !busy) return std::unexpected(busy.error());
  const auto folder = key_settings_dir(app.services.steam);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));
  auto defaults = read_key_defaults(*folder);
  auto reset = app.settings.with([&](Settings& s) -> std::expected<void, Failure> {
    if (auto busy = keys_free(app, latest_start); !busy) return busy;
    auto written = write_keydefaults(*folder, defaults, {});
    if (!written) return std::unexpected(key_file_failure(written.error()));
    s.hotkeys.clear();
    save_settings(s);
    return {};
  });
  if (!reset) return std::unexpected(reset.error());
  if (!defaults) return std::unexpected(defaults.error());
  return hotkeys_answer(*folder, std::move(defaults->entries), {});
}

}  // namespace

std::expected<nlohmann::json, std::string> hotkeys_json(const SteamEnv& env,
                                                        const Bindings& overrides) {
  const auto folder = key_settings_dir(env);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));
  auto defaults = read_key_defaults(*folder);
  if (!defaults) return std::unexpected(defaults.error());
  return hotkeys_answer(*folder, std::move(defaults->entries), overrides);
}

nlohmann::json hotkeys_answer(const std::filesystem::path& folder, std::vector<KeyEntry> entries,
                              const Bindings& overrides) {
  nlohmann::json bindings = nlohmann::json::array();
  nlohmann::json sections = nlohmann::json::array();
  // A header may be as long as the file and the bindings under it many: its text goes out
  // once, and each binding names it by its place in "sections".
  const std::string* section = nullptr;
  for (KeyEntry& entry : entries) {
    if (entry.section.get() != section) {
      section = entry.section.get();
      sections.push_back(*section);
    }
    auto it = overrides.find(binding_key(entry));
    if (it != overrides.end()) entry.value = it->second;
    bindings.push_back({{"scope", std::move(entry.scope)},
                        {"name", std::move(entry.name)},
                        {"value", std::move(entry.value)},
                        {"default", std::move(entry.default_)},
                        {"section", sections.size() - 1},
                        {"group", std::move(entry.group)}});
  }
  // A configuration.lua whose setting is in doubt shows the switch as unknown, with the reason
  // either choice would be refused.
  const ConfigurationShape grid = read_configuration_shape(read_configuration(folder).value_or(""));
  return nlohmann::json{{"bindings", std::move(bindings)},
                        {"sections", std::move(sections)},
                        {"grid", gridkeys_on(grid)},
                        {"grid_doubt", std::string(grid.doubt)},
                        {"custom", regular_file_at(folder / "keydefaults.lua")}};
}

std::optional<HotkeyDefault> next_hotkey_default(const nlohmann::json& bindings,
                                                 std::size_t& position) {
  if (!bindings.is_array()) return std::nullopt;
  while (position < bindings.size()) {
    const nlohmann::json& record = bindings[position++];
    if (!record.is_object()) continue;
    auto group = record.find("group");
    if (group != record.end() && group->is_string() &&
        is_fixed_group(group->get_ref<const std::string&>())) {
      continue;
    }
    return HotkeyDefault{text_member(record, "scope") + ":" + text_member(record, "name"),
                         text_member(record, "default")};
  }
  return std::nullopt;
}

Answer cmd_hotkeys_get(const std::shared_ptr<App>& app, const Args&) {
  const auto folder = key_settings_dir(app->services.steam);
  if (!folder) return std::unexpected(std::string(key_refusal::kNoDocuments));
  auto defaults = read_key_defaults(*folder);
  if (!defaults) return std::unexpected(defaults.error());
  return files_answer(*app, *folder, std::move(*defaults));
}

void cmd_hotkeys_save(const std::shared_ptr<App>& app, const Args& args,
                      std::shared_ptr<Reply> reply) {
  auto changes = read_changes(args);
  if (!changes) return reply->reject(changes.error());
  in_press_order(app, std::move(reply), "hotkeys_save",
                 [app, changes = std::move(*changes)](std::uint64_t latest_start) {
                   return save_bindings(*app, changes, latest_start);
                 });
}

void cmd_hotkeys_grid(const std::shared_ptr<App>& app, const Args& args,
                      std::shared_ptr<Reply> reply) {
  auto grid = args.boolean("grid");
  if (!grid) return reply->reject(grid.error());
  in_press_order(app, std::move(reply), "hotkeys_grid", [app, grid = *grid](std::uint64_t latest_start) {
    return set_grid(*app, grid, latest_start);
  });
}

void cmd_hotkeys_reset(const std::shared_ptr<App>& app, const Args&,
                       std::shared_ptr<Reply> reply) {
  in_press_order(app, std::move(reply), "hotkeys_reset",
                 [app](std::uint64_t latest_start) { return reset_bindings(*app, latest_start); });
}

}  // namespace obryn
