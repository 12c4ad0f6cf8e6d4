#include "core/hotkeys/key_files.hpp"

#include "core/fs/read_file.hpp"
#include "core/game/text_file.hpp"
#include "core/hotkeys/gridkeys_setting.hpp"
#include "core/hotkeys/key_names.hpp"
#include "core/util/utf8.hpp"

namespace obryn {

namespace {

// The bindings of keydefaults.lua's text whose key the defaults have with another key text.
BindingMap own_bindings(std::string_view user_text, const KeyDefaults& defaults) {
  // The defaults' entries are as read: each value is its line's default.
  const BindingMap default_of = binding_map(defaults.entries);
  BindingMap own;
  for (auto& [key, value] : binding_map(parse_keydefaults(user_text))) {
    auto it = default_of.find(key);
    if (it != default_of.end() && it->second != value) own.emplace(key, std::move(value));
  }
  return own;
}

}  // namespace

std::optional<std::filesystem::path> key_settings_dir(const SteamEnv& env) {
  auto documents = documents_dir(env);
  if (!documents) return std::nullopt;
  return *documents / "My Games" / "Dawn of War II - Retribution" / "Settings";
}

std::optional<std::string> read_key_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_utf8_file(path, max_bytes);
}

std::optional<std::string> read_configuration(const std::filesystem::path& folder) {
  auto text = read_regular_file(folder / "configuration.lua", Links::follow, kConfigurationMaxBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<std::string, std::string> read_default_bindings(const std::filesystem::path& folder) {
  auto text = read_regular_file(folder / "_keydefaults.lua", Links::follow, kKeyFileMaxBytes);
  if (!text && text.error() == std::errc::file_too_large) {
    return std::unexpected(std::string(kDefaultsTooLarge));
  }
  if (!text || !utf8::valid(*text)) return std::unexpected(std::string(key_refusal::kNotWrittenYet));
  return std::move(*text);
}

std::expected<KeyDefaults, std::string> read_key_defaults(const std::filesystem::path& folder) {
  auto text = read_default_bindings(folder);
  if (!text) return std::unexpected(std::move(text.error()));
  KeyDefaults defaults{std::move(*text), {}};
  defaults.entries = parse_keydefaults(defaults.text);
  return defaults;
}

BindingMap read_user_bindings(const SteamEnv& env) {
  const auto folder = key_settings_dir(env);
  if (!folder) return {};
  const auto user_text = read_key_file(*folder / "keydefaults.lua");
  if (!user_text) return {};
  const auto defaults = read_key_defaults(*folder);
  if (!defaults) return {};
  return own_bindings(*user_text, *defaults);
}

BindingMap read_user_bindings(const std::filesystem::path& folder, const KeyDefaults& defaults) {
  const auto user_text = read_key_file(folder / "keydefaults.lua");
  return user_text ? own_bindings(*user_text, defaults) : BindingMap{};
}

KnownKeys::KnownKeys(std::string_view default_text) : KnownKeys(parse_keydefaults(default_text)) {}

KnownKeys::KnownKeys(const std::vector<KeyEntry>& defaults) {
  for (const KeyEntry& entry : defaults) {
    // A backslash means something else in a Lua string than it says (a quote or a line break
    // inside a key's text stands only after one), and a brace is no key (see the header).
    if (entry.default_.find_first_of("\\{}") != std::string::npos) continue;
    from_defaults_.insert(entry.default_);
  }
}

bool KnownKeys::knows(std::string_view text) const {
  if (text.empty() || is_key_text(text) || from_defaults_.contains(text)) return true;
  // A player's combination on a key only the defaults name ("Control+." on their "."). The key
  // must be one key: what still starts with a modifier had them out of order or twice.
  const std::string_view key = after_modifiers(text);
  if (key.size() == text.size() || key.empty() || after_modifiers(key) != key) return false;
  return from_defaults_.contains(key);
}

bool gridkeys_enabled(std::string_view text) {
  return gridkeys_on(read_configuration_shape(text));
}

}  // namespace obryn
