#pragma once
// The user's persistent settings, in the declared order of settings.json.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace obryn
