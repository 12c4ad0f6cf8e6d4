#include "app/game/hotkeys_commands.hpp"

#include <sys/stat.h>

#include "app/game/game_dir.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"

namespace obryn {

namespace {

using Bindings = std::map<std::string, std::string>;

bool is_fixed_group(const nlohmann::json& group) {
  return group.is_string() && (group == "campaign" || group == "letters" || group == "system");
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

}  // namespace

std::expected<nlohmann::json, std::string> hotkeys_json(const SteamEnv& env,
                                                        const Bindings& overrides) {
  const auto folder = key_settings_dir(env);
  if (!folder) return std::unexpected(std::string("Documents folder not found"));
  auto defaults = read_default_bindings(*folder);
  if (!defaults) return std::unexpected(defaults.error());
  nlohmann::json bindings = nlohmann::json::array();
  nlohmann::json sections = nlohmann::json::array();
  // A header may be as long as the file and the bindings under it many: its text goes out
  // once, and each binding names it by its place in "sections".
  const std::string* section = nullptr;
  for (KeyEntry& entry : parse_keydefaults(*defaults)) {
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
  const auto configuration = read_key_file(*folder / "configuration.lua", kConfigurationMaxBytes);
  return nlohmann::json{{"bindings", std::move(bindings)},
                        {"sections", std::move(sections)},
                        {"grid", gridkeys_enabled(configuration.value_or(""))},
                        {"custom", regular_file_at(*folder / "keydefaults.lua")}};
}

std::optional<HotkeyDefault> next_hotkey_default(const nlohmann::json& bindings,
                                                 std::size_t& position) {
  if (!bindings.is_array()) return std::nullopt;
  while (position < bindings.size()) {
    const nlohmann::json& record = bindings[position++];
    if (!record.is_object()) continue;
    auto group = record.find("group");
    if (group != record.end() && is_fixed_group(*group)) continue;
    return HotkeyDefault{text_member(record, "scope") + ":" + text_member(record, "name"),
                         text_member(record, "default")};
  }
  return std::nullopt;
}

Answer cmd_hotkeys_get(const std::shared_ptr<App>& app, const Args&) {
  Bindings shown = read_user_bindings(app->services.steam);
  app->settings.with([&](const Settings& s) {
    for (const auto& [key, text] : s.hotkeys) shown[key] = text;
  });
  return hotkeys_json(app->services.steam, shown);
}

Answer cmd_hotkeys_save(const std::shared_ptr<App>& app, const Args& args) {
  auto changes = read_changes(args);
  if (!changes) return std::unexpected(changes.error());
  OBRYN_ARG(grid, args.boolean("grid"));
  if (auto busy = game_busy_guard(*app); !busy) return std::unexpected(busy.error());
  const SteamEnv& env = app->services.steam;

  // The lock covers reading the key files, writing them and saving settings.json, so the
  // saved bindings and the files never disagree for another caller.
  auto saved = app->settings.with([&](Settings& s) -> std::expected<Bindings, std::string> {
    Bindings bindings = s.hotkeys;
    // Bindings the player wrote into keydefaults.lua by hand are kept (an unbinding too),
    // unless the game would not know the key: such a text is never written back into a Lua file.
    const KnownKeys known = known_keys(env);
    for (auto& [key, text] : read_user_bindings(env)) {
      if (known.knows(text)) bindings.try_emplace(key, std::move(text));
    }
    auto current = hotkeys_json(env, {});
    if (!current) return std::unexpected(current.error());
    Bindings defaults;
    std::size_t position = 0;
    while (auto next = next_hotkey_default((*current)["bindings"], position)) {
      defaults[next->key] = std::move(next->default_text);
    }
    for (const auto& [key, text] : *changes) {
      auto it = defaults.find(key);
      if (it == defaults.end()) continue;  // not a binding the player may change
      if (it->second == text) {
        bindings.erase(key);
      } else {
        bindings[key] = text;
      }
    }
    auto written = write_keydefaults(env, bindings, grid);
    if (!written) return std::unexpected(written.error());
    s.hotkeys = bindings;
    save_settings(s);
    return bindings;
  });
  if (!saved) return std::unexpected(saved.error());
  return hotkeys_json(env, *saved);
}

Answer cmd_hotkeys_reset(const std::shared_ptr<App>& app, const Args&) {
  if (auto busy = game_busy_guard(*app); !busy) return std::unexpected(busy.error());
  const SteamEnv& env = app->services.steam;
  auto reset = app->settings.with([&](Settings& s) -> std::expected<void, std::string> {
    auto written = write_keydefaults(env, {}, std::nullopt);
    if (!written) return written;
    s.hotkeys.clear();
    save_settings(s);
    return {};
  });
  if (!reset) return std::unexpected(reset.error());
  return hotkeys_json(env, {});
}

}  // namespace obryn
