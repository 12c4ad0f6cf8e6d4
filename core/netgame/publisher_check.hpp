#pragma once
// Whether the connection to the game publisher's online services is good enough for online
// play without the makers' forwarding servers.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace obryn::netgame {

inline constexpr int kSeriesRequests = 16;
inline constexpr std::int64_t kSlowMedianMs = 200;

inline constexpr std::string_view kPublisherApiPath = "/community/leaderboard/getAvailableLeaderboards?title=dow2r";

struct PublisherTargets {
  std::vector<std::string> endpoints;  // "address:port", three of them
  std::string api_url;
  // A build without the publisher's servers has neither.
  bool configured() const { return !endpoints.empty() || !api_url.empty(); }
  std::chrono::milliseconds series_budget{12000};
  std::chrono::milliseconds request_timeout{6000};
  std::chrono::milliseconds connect_timeout{3000};
};

// The publisher's game servers and leaderboard API: the build's settings, none without them.
const PublisherTargets& default_publisher_targets();
// The targets of given endpoint and API-base settings (";"-separated endpoints; scheme and host).
PublisherTargets publisher_targets_of(std::string_view endpoints, std::string_view api_base);

// What the check answers in a build without the publisher's servers: nothing was measured and
// nothing is wrong.
inline const nlohmann::json kPublisherUnconfigured = {{"configured", false}, {"problem", false}};

struct PublisherMeasure {
  std::vector<std::int64_t> relays_ms;  // -1: did not connect
  std::vector<bool> no_route;            // per endpoint: this computer had no route to it
  bool stream_ok = false;
  bool stream_reached = false;  // a request of the series got as far as the API's server
  std::uint64_t stream_bytes = 0;
  double stream_secs = 0;
  int stream_got = 0;
  std::string error;  // why the series ended early
  bool bridge = false;
};

// Median of the connect times that succeeded (the upper one of two); -1 when none did.
std::int64_t median_connect_ms(const std::vector<std::int64_t>& relays_ms);

// Every endpoint failed for want of a route (no network at all, or none to those servers).
bool publisher_no_route(const PublisherMeasure& m);

// The verdict and its English reason (empty when there is no problem).
struct Verdict {
  bool problem = false;
  std::string why;
};
Verdict publisher_verdict(const PublisherMeasure& m);

// The answer record of the check; its summary line for community.log. Besides the verdict's
// `no_route` (every endpoint), `relays_no_route` says it per endpoint and `stream_reached`
// whether the series reached the API at all, so nothing unmeasured reads as a closed port or a
// stream that stopped.
nlohmann::json publisher_result(const PublisherMeasure& m, const std::vector<std::string>& endpoints);
std::string publisher_log_line(const nlohmann::json& result);

// Runs the whole check on the calling thread, hands its line to `log` and answers the record;
// without targets it sends nothing and answers `kPublisherUnconfigured`.
nlohmann::json publisher_check(bool bridge, const PublisherTargets& targets,
                               const std::function<void(std::string_view)>& log);

}  // namespace obryn::netgame
