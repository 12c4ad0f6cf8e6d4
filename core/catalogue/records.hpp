#pragma once
// The record types of the signed catalogue launcher.json.
//
// Records are plain values: copying one copies every string, list, map and text in it. A
// default-constructed record holds the value each field takes when the catalogue leaves it out,
// so `GameInfo{}` and `Launch{}` are the built-in game and start commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// `Launch` has a member named linux, which GNU dialects predefine as a macro.
#ifdef linux
#error "compile with -std=c++23, not a GNU dialect: the macro linux breaks Launch::linux"
#endif

namespace obryn {

// A catalogue text: nothing, one string for every language, or one string per language code.
// The back end never picks a language; the page does.
struct Text {
  struct None {
    friend bool operator==(None, None) = default;
  };
  using Plain = std::string;
  using ByLanguage = std::map<std::string, std::string>;  // ascending byte order of the codes

  std::variant<None, Plain, ByLanguage> value;

  Text() = default;
  Text(None) {}
  Text(Plain plain) : value(std::move(plain)) {}
  Text(ByLanguage by_language) : value(std::move(by_language)) {}
  Text(const char* plain) : value(Plain(plain)) {}

  const Plain* plain() const { return std::get_if<Plain>(&value); }
  const ByLanguage* by_language() const { return std::get_if<ByLanguage>(&value); }

  friend bool operator==(const Text&, const Text&) = default;
};

struct Link {
  Text title;
  std::string url;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Channel {
  std::string id;
  Text name;
  std::string version;
  Text description;
  bool default_ = false;  // JSON key "default"
  Text badge;
  bool archive = false;
  std::string exe;
  std::vector<std::string> args;
  friend bool operator==(const Channel&, const Channel&) = default;
};

struct NewsItem {
  std::string date;
  Text title;
  Text text;
  std::string url;
  std::string image;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct Announcement {
  std::string id;
  Text text;
  std::string url;
  std::string style;
  std::string until;
  friend bool operator==(const Announcement&, const Announcement&) = default;
};

struct GameInfo {
  std::uint32_t steam_appid = 56400;
  std::string name = "Warhammer 40,000: Dawn of War II - Retribution";
  std::string folder = "Dawn of War II - Retribution";
  std::string marker = "DOW2.exe";
  std::string store_url = "steam://store/56400";
  std::string web_store_url = "https://store.steampowered.com/app/56400/";
  Text requirements;
  friend bool operator==(const GameInfo&, const GameInfo&) = default;
};

// One start command. "{game}" in the program and the arguments stands for the game folder.
struct LaunchCmd {
  std::string program;
  std::vector<std::string> args;
  Text hint;
  friend bool operator==(const LaunchCmd&, const LaunchCmd&) = default;
};

struct Launch {
  LaunchCmd windows{"{game}/Obryn.exe", {}, {}};
  LaunchCmd linux{"steam", {"-applaunch", "56400"}, {}};
  LaunchCmd macos{"open", {"steam://rungameid/56400"}, {}};
  friend bool operator==(const Launch&, const Launch&) = default;
};

struct LauncherUpdate {
  std::string version;
  Text text;
  std::map<std::string, std::string> urls;  // system name -> download address
  friend bool operator==(const LauncherUpdate&, const LauncherUpdate&) = default;
};

struct OptionChoice {
  std::string value;
  Text name;
  friend bool operator==(const OptionChoice&, const OptionChoice&) = default;
};

// One add-on option, bound to one key of one INI-style settings file in the game folder.
struct ComponentOption {
  std::string id;
  Text name;
  std::string ini;
  std::string section;
  std::string key;
  bool default_ = false;  // JSON key "default"
  Text group;
  std::string on;
  std::string off;
  std::vector<OptionChoice> choices;
  std::string default_value;
  friend bool operator==(const ComponentOption&, const ComponentOption&) = default;
};

struct Component {
  std::string id;
  Text name;
  Text description;
  std::string version;
  bool default_ = false;  // JSON key "default"
  bool home = false;
  std::string category;
  std::string inject;
  std::vector<ComponentOption> options;
  std::vector<ComponentOption> settings;
  std::vector<std::string> conflicts;

  // The list shown and written: `settings` when it is not empty, else `options`; never merged.
  const std::vector<ComponentOption>& effective_options() const {
    return settings.empty() ? options : settings;
  }
  friend bool operator==(const Component&, const Component&) = default;
};

struct LauncherConfig {
  std::uint32_t schema = 0;
  Text title;
  Text subtitle;
  std::vector<Channel> channels;
  Text update_text;
  std::vector<NewsItem> news;
  std::optional<Link> news_more;
  std::vector<Announcement> announcements;
  std::optional<nlohmann::json> events;  // handed to the page unchanged
  std::vector<Link> links;
  std::vector<std::string> mirrors;
  std::vector<std::string> api_hosts;
  GameInfo game;
  Launch launch;
  std::optional<LauncherUpdate> launcher_update;
  std::vector<Component> components;
  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

// The game wherever no catalogue names it (or there is no catalogue).
inline GameInfo builtin_game_info() { return GameInfo{}; }

}  // namespace obryn
