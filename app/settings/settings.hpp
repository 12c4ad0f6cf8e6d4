#pragma once
// The user's persistent settings, in the declared order of settings.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// One measured base URL of the reachability registry, as stored in settings.json.
struct Probe {
  std::string base;
  std::optional<std::uint32_t> ms;
  std::string err;  // empty: no error
  bool operator==(const Probe&) const = default;
};

struct Settings {
  std::optional<std::string> game_dir;
  std::optional<std::string> channel;
  std::string lang;
  std::string extra_mirror;
  std::optional<std::uint64_t> cache_mb;
  std::vector<std::string> dismissed;
  std::map<std::string, bool> components;
  std::map<std::string, bool> comp_options;
  std::map<std::string, std::string> comp_values;
  std::optional<std::string> prev_channel;
  std::string last_mirror;
  std::vector<Probe> net_data;
  std::vector<Probe> net_api;
  std::optional<bool> usage_stats;
  std::optional<bool> mute_mention;
  std::optional<bool> close_quits;
  std::string ping_secret;
  std::uint64_t ping_day = 0;
  std::string fb_uid;
  std::string fb_name;
  std::optional<bool> lan_share;
  std::map<std::string, std::string> hotkeys;
  std::string c_token;
  std::string c_steam;
  std::string c_name;
  std::string c_avatar;
  bool operator==(const Settings&) const = default;
};

class App;

// Reads one settings value at the reader's position: an object of the 26 keys (any may be
// missing, unknown keys are skipped, a repeated key fails) or an array of their values in
// declared order (at most 26). A wrong type anywhere fails the whole record.
json::Result<Settings> read_settings(json::Reader& reader);
// The whole content of settings.json: the value, with nothing but white space around it.
json::Result<Settings> read_settings(std::string_view bytes);

// A list of Probe records; each is an object (base required, ms and err optional) or an array
// of two or three values (base, ms, err).
json::Result<std::vector<Probe>> read_probe_list(json::Reader& reader);
nlohmann::ordered_json write_probe_list(const std::vector<Probe>& probes);

// The bytes of settings.json for `settings`: all 26 keys in declared order, two-space indent,
// no line feed at the end. A game folder that is not valid UTF-8 is written as null; invalid
// bytes in other texts become U+FFFD, so the file always reads back.
std::string settings_file_text(const Settings& settings);

// Replaces settings.json in `folder` (temporary file beside it, fsync, rename; mode 0600).
// The caller holds the settings lock. On failure the old file stays as it was.
std::expected<void, UpdateError> save_settings(const Settings& settings,
                                               const std::filesystem::path& folder);
// The same into config_dir(); a failed write is ignored (the next save tries again).
void save_settings(const Settings& settings);

// A full, independent copy: callers copy under the lock, release it, and work on the copy.
Settings clone_settings(const Settings& settings);

// Stores the mirror that served the last success. Empty text, or the text already stored:
// nothing is written. Otherwise the change and the save happen under the settings lock.
void set_last_mirror(App& app, std::string_view mirror);
void set_last_mirror(App& app, std::string_view mirror, const std::filesystem::path& folder);

// settings.json of the configuration folder as the program start wants it: the defaults when
// the file is missing, unreadable or not exactly one valid settings value.
Settings load_settings_file();
Settings load_settings_file(const std::filesystem::path& folder);

// `cache_mb` MiB, or 6 GiB when unset.
std::uint64_t cache_limit_bytes(const Settings& settings);

}  // namespace obryn
