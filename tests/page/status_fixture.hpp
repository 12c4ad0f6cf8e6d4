/*
 * Builds one complete status record as a single nlohmann::json value that screen tests hand to the
 * page through the harness answers for get_status and refresh. Channels, an option and a component
 * are built first and placed into the config and the top-level lists, so the record holds
 * everything the page reads when it loads. Each call builds a fresh record, so a test can change
 * members such as lang or game_starting on its copy without affecting other tests.
 */
#pragma once
// A status record as the back end sends it: a found game with the mod installed, a catalogue
// with channels, add-ons, news, announcements, links and events, and release notes. Screen
// tests change the members they are about.
#include <nlohmann/json.hpp>

namespace obryn::test {

inline nlohmann::json sample_status() {
  using nlohmann::json;
  // The two channels carry both description forms, a plain string on main and a per-language
  // object on beta; neither sets an exe.
  const json channels = json::array({
      {{"id", "main"}, {"name", "Obryn 1.3"}, {"version", "1.3.0"}, {"description", "The lobbies play this"},
       {"badge", ""}, {"archive", false}, {"exe", ""}},
      {{"id", "beta"}, {"name", "Obryn 1.4 beta"}, {"version", "1.4.0"}, {"description", {{"en", "Next"}, {"ru", "Next"}}},
       {"badge", "beta"}, {"archive", false}, {"exe", ""}},
  });
  // The option's value a matches its first choice.
  const json option = {{"id", "mode"}, {"name", "Mode"}, {"group", "General"}, {"on", true}, {"value", "a"},
                       {"choices", json::array({{{"name", "Fast"}, {"value", "a"}}, {{"name", "Safe"}, {"value", "b"}}})}};
  // The single component, relay, is enabled and installed at the same version as latest, and it
  // carries the one option.
  const json component = {{"id", "relay"}, {"name", "Relay"}, {"description", "Carries games through our relays"},
                          {"category", "network"}, {"home", true}, {"enabled", true}, {"installed", "1.0"},
                          {"latest", "1.0"}, {"conflicts", json::array()}, {"options", json::array({option})}};
  // events is null rather than an array, and update_text keeps {name} and {version} placeholders
  // for the page to fill.
  json config = {
      {"channels", channels},
      {"components", json::array({{{"id", "relay"}, {"name", "Relay"}, {"version", "1.0"}, {"default", true},
                                   {"inject", "relay.dll"}, {"options", json::array()}, {"settings", json::array()},
                                   {"conflicts", json::array()}}})},
      {"announcements", json::array({{{"id", "a1"}, {"text", "Tournament on Saturday"}, {"url", "https://example.org/t"},
                                      {"style", "accent"}, {"until", "2099-01-01"}}})},
      {"news", json::array({{{"date", "2026-11-30"}, {"title", "Balance patch"}, {"text", "Orks cost less."},
                             {"url", "https://example.org/n"}}})},
      {"events", nullptr},
      {"links", json::array({{{"title", "Forum"}, {"url", "https://example.org/forum"}}})},
      {"update_text", "Get {name} ({version})"},
      {"launch", {{"linux", {{"program", "steam"}, {"args", json::array({"-applaunch", "56400"})}, {"hint", "Steam must run"}}}}},
      {"game", {{"requirements", "Needs the Steam version"}, {"store_url", "steam://store/56400"}}},
  };
  // The game is found and idle with no game_starting member; installed, target and main channel
  // agree, and update_available is false.
  return {
      {"busy", false}, {"cache_mb", 2048}, {"channel", "main"}, {"close_quits", false},
      {"components", json::array({component})}, {"config", config}, {"config_loaded", true},
      {"costs", json::object()}, {"dismissed", json::array()}, {"extra_mirror", ""},
      {"game_dir", "/home/player/.steam/steamapps/common/Dawn of War II - Retribution"},
      {"game_found", true}, {"game_running", false}, {"in_game_dir", false}, {"installed_channel", "main"},
      {"installed_version", "1.3.0"}, {"lan_share", true}, {"lang", "en"}, {"last_error", ""},
      {"launcher_update", nullptr}, {"launcher_version", "1.4.7"}, {"main_channel", "main"}, {"mirror_count", 4},
      {"mute_mention", false}, {"old_copies", json::array()}, {"os", "linux"}, {"prev_channel", ""},
      {"release_news", json::array({{{"kind", "launcher"}, {"version", "1.4.7"}, {"title", "Launcher 1.4.7"},
                                     {"date", "2026-12-01"}, {"ts", "2026-12-01T10:00:00Z"},
                                     {"items", json::array({"Faster start"})}, {"items_ru", json::array()}}})},
      {"roomgate_dll", false}, {"steam_found", true}, {"target_version", "1.3.0"}, {"update_available", false},
      {"usage_stats", true},
  };
}

}  // namespace obryn::test
