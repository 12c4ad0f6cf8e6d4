#pragma once
// The events banner's list: events.json from the launcher's public repository, with the last
// good copy in the configuration folder and a text compiled into the program behind it, so the
// banner always gets a list. The event cards are handed on as they are.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/feeds/feed_sources.hpp"

namespace obryn {

inline constexpr std::string_view kEventsFileName = "events.json";

struct EventsList {
  nlohmann::json events = nlohmann::json::array();
  std::string source;  // the address that answered, "cache" or "built-in"
};

// The events file compiled into the program (its "_readme" explains the file to its editors).
std::string_view builtin_events_text();

// The file's address at the raw-file service, then at the content-delivery copy.
std::vector<std::string> events_addresses(const FeedSources& sources);

// The first address whose body is JSON with an `events` array (that body then replaces
// folder/events.json), else the cached file, else the built-in text. Blocking; never fails.
// Fetched through `agent`.
EventsList fetch_events(net::SharedWebAgent& agent, const FeedSources& sources,
                        const std::filesystem::path& folder);

// events_get {}: {events, source}.
Answer cmd_events_get(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
