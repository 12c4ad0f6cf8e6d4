#pragma once
// The game's key-binding files and the grammar they are read with. The files are Lua, but
// nothing here runs Lua: their code tokens (lua_lexer.hpp) are matched against a small grammar
// and what does not fit is passed over. Files are read afresh at every call; nothing is cached.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/steam.hpp"
#include "core/hotkeys/key_file_refusals.hpp"

namespace obryn {

// One binding of a key file: name = "key".
struct KeyEntry {
  std::string scope;     // "grid" inside the grid_keys block, else empty
  std::string name;      // identifier left of "="
  std::string value;     // key text in force (the editor may put the player's key here)
  std::string default_;  // key text as read from the file
  // Section header in force at the line, empty before the first; never null. Every binding
  // under one header holds the same text, so a long header is kept once, not once per line.
  std::shared_ptr<const std::string> section;
  std::string group;     // one of the fourteen editor groups
  unsigned line = 0;     // 0-based number of the line that holds the name
  std::size_t at = 0;    // where default_ stands in the file's text (just past its quote)
};

using BindingMap = std::map<std::string, std::string>;

// scope + ":" + name; every map of bindings is keyed by this.
std::string binding_key(const KeyEntry& entry);

// The game's settings folder under its Documents folder; none without a Documents folder.
// Whether the folder exists is not checked.
std::optional<std::filesystem::path> key_settings_dir(const SteamEnv& env);

// Every binding of a key file, in the order of the text. Never fails.
std::vector<KeyEntry> parse_keydefaults(std::string_view text);

// binding key -> value; of two entries with one key the later line counts.
BindingMap binding_map(const std::vector<KeyEntry>& entries);

// The text of folder/_keydefaults.lua, or the one text telling the player to start the game;
// kDefaultsTooLarge for a file over kKeyFileMaxBytes.
std::expected<std::string, std::string> read_default_bindings(const std::filesystem::path& folder);

// No game writes a key file that large, so nothing is done with the key settings beside one.
inline constexpr std::string_view kDefaultsTooLarge = key_refusal::kDefaultsTooLarge;

// _keydefaults.lua read and parsed once for a whole command: a key file may be a megabyte of
// bindings, and every step of a save needs its lines.
struct KeyDefaults {
  std::string text;
  std::vector<KeyEntry> entries;
};

// folder/_keydefaults.lua with its entries; the errors of read_default_bindings.
std::expected<KeyDefaults, std::string> read_key_defaults(const std::filesystem::path& folder);

// The player's own bindings in keydefaults.lua: those whose key the defaults have with a
// different key text. Anything unreadable counts as no bindings.
BindingMap read_user_bindings(const SteamEnv& env);

// The same, for the settings folder whose defaults are already read.
BindingMap read_user_bindings(const std::filesystem::path& folder, const KeyDefaults& defaults);

// The key texts a binding may hold: the empty text (the command is unbound, as players' own
// files do for hundreds of commands), a key text built from the key table (key_names.hpp), and
// any key text the game's own defaults bind somewhere (punctuation such as "." or "`" is not in
// the table), also after modifiers ("Control+."). Nothing else is ever written into a key file.
// A brace is no key of the table, and readers that count every brace of a line would take one
// in a quoted key for a table's start or end: a brace key of the defaults is not copied.
class KnownKeys {
 public:
  KnownKeys() = default;  // the key table alone
  explicit KnownKeys(std::string_view default_text);
  explicit KnownKeys(const std::vector<KeyEntry>& defaults);
  bool knows(std::string_view text) const;

 private:
  std::set<std::string, std::less<>> from_defaults_;
};

// Whether configuration.lua's bytes switch the game's grid keys on, as Lua reads it: the
// setting's value is the number 1 (gridkeys_setting.hpp). Absent reads as off, and so does a
// setting in doubt: whoever shows or changes the switch looks at read_configuration_shape's
// doubt first.
bool gridkeys_enabled(std::string_view configuration);

// Key files are a few hundred kilobytes at most, configuration.lua a few kilobytes. Every
// binding costs the page's answer far more than its line, so a larger key file is not read.
inline constexpr std::size_t kKeyFileMaxBytes = 1u << 20;
inline constexpr std::size_t kConfigurationMaxBytes = 1u << 20;

// A key file's text: regular file (a FIFO never blocks the read), at most `max_bytes`, valid
// UTF-8; none otherwise.
std::optional<std::string> read_key_file(const std::filesystem::path& path,
                                         std::size_t max_bytes = kKeyFileMaxBytes);

// folder/configuration.lua's bytes, whatever their encoding, as Lua reads them (a Windows code
// page in a comment or a text is no fault): regular file, at most kConfigurationMaxBytes; none
// otherwise.
std::optional<std::string> read_configuration(const std::filesystem::path& folder);

}  // namespace obryn
