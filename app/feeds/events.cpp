/*
 * Supplies the events banner's list from the first source that yields a JSON object with an events
 * array. The order is the raw-file address, then the content-delivery address, then the cached
 * events.json, then the text compiled in. A fetched body replaces the cache only after it parses,
 * so a body without the array never overwrites it. cmd_events_get wraps the lookup and reports
 * which source answered.
 */
#include "app/feeds/events.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include "app/process_state.hpp"
#include "core/json/reader.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"

namespace obryn {

namespace {

// Each address gets its own 10-second limit, so two unresponsive addresses can hold the banner for
// about 20 seconds before the cache is read.
constexpr std::chrono::seconds kEventsTimeout{10};

// Parsed through events_array like any fetched body; only its events list reaches the banner.
constexpr std::string_view kBuiltinEvents = R"json({
  "_readme": "Events shown in the Obryn Launcher's banner (tournaments, cups, show matches). Running launchers read this file from branch main of the launcher's repository, through the raw-file service first and its content-delivery copy second, and keep the last copy they got. Only the list under \"events\" is shown; keys starting with \"_\" are notes for editors. Each card: \"id\" (any unique text), \"title\" (a text, or texts by language code), \"start\" (ISO 8601 time with its zone, e.g. 2025-06-01T18:00:00Z), \"end\" (optional, same form), \"info\" (up to three short points: a list of texts, or such lists by language code), \"url\" (optional link).",
  "_example": {
    "id": "spring-cup-2025",
    "title": {"en": "Obryn Spring Cup", "ru": "Весенний кубок Obryn", "de": "Obryn-Frühlingspokal"},
    "start": "2025-04-12T16:00:00Z",
    "end": "2025-04-13T21:00:00Z",
    "info": {
      "en": ["1v1, best of three", "Sign up in the chat", "Prizes for the top four"],
      "ru": ["1 на 1, до двух побед", "Запись в чате", "Призы для четырёх лучших"]
    },
    "url": "https://obryn.example/events/spring-cup-2025"
  },
  "events": [
    {
      "id": "weekly-ladder-night",
      "title": "Weekly ladder night",
      "start": "2025-01-10T19:00:00Z",
      "info": {"en": ["Every Friday on the ladder"], "ru": ["Каждую пятницу на ладдере"]},
      "url": "https://obryn.example/events"
    }
  ]
}
)json";

// The `events` array of a JSON object, or nothing when the text is no such object.
std::optional<nlohmann::json> events_array(std::string_view text) {
  auto value = json::parse_service_json(text);
  // Text that is not JSON, not an object, or whose events key is missing or not an array all give
  // nothing, so the caller falls through to the next source.
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("events");
  if (it == value->end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

std::string_view builtin_events_text() { return kBuiltinEvents; }

std::vector<std::string> events_addresses(const FeedSources& sources) {
  return {raw_file_url(sources, sources.launcher_repo, kEventsFileName),
          cdn_file_url(sources, sources.launcher_repo, kEventsFileName)};
}

EventsList fetch_events(net::SharedWebAgent& agent, const FeedSources& sources,
                        const std::filesystem::path& folder) {
  for (const auto& address : events_addresses(sources)) {
    net::Request request;
    request.url = address;
    request.overall_timeout = kEventsTimeout;
    auto body = fetch_feed_text(agent, request);
    // A 404, a network error or a body that is not text moves on to the next address.
    if (!body) continue;
    auto events = events_array(*body);
    if (!events) continue;
    // The cache is a convenience: the answer stands even when it cannot be kept.
    (void)write_file_atomic(folder, std::string(kEventsFileName), *body);
    return {std::move(*events), address};
  }
  // The cache is read with the same 2 MiB cap as a fetched body.
  if (auto cached = read_whole_file(folder / kEventsFileName, kFeedBodyCap)) {
    if (auto events = events_array(*cached)) return {std::move(*events), "cache"};
  }
  auto builtin = events_array(kBuiltinEvents);
  // Should the compiled text not yield an array, an empty list still goes back.
  return {builtin ? std::move(*builtin) : nlohmann::json::array(), "built-in"};
}

Answer cmd_events_get(const std::shared_ptr<App>& app, const Args&) {
  // An exception thrown during the lookup is caught below and answered with an empty list that has
  // no source key.
  try {
    auto list = fetch_events(*app->services.process->shared_web_agent,
                             app->services.process->feed_sources.copy(), config_dir());
    nlohmann::json answer = nlohmann::json::object();
    answer["events"] = std::move(list.events);
    answer["source"] = std::move(list.source);
    return answer;
  } catch (const std::exception&) {
    // The banner still gets a list when the job itself breaks down.
    return nlohmann::json{{"events", nlohmann::json::array()}};
  }
}

}  // namespace obryn
