/*
 * Measures how well this computer reaches the publisher's game servers and leaderboard API, and
 * turns the numbers into a verdict and a JSON record. publisher_check times a TCP connect to each
 * endpoint, then fetches the API URL up to kSeriesRequests times within the series budget, filling
 * one PublisherMeasure. publisher_result derives the verdict, the median and the per-endpoint
 * route flags from that measure. publisher_log_line formats the record into one line. The build's
 * targets are parsed once and kept; without them no traffic is sent and the fixed unconfigured
 * record is returned.
 */
#include "core/netgame/publisher_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/net/http_client.hpp"
#include "core/netgame/net_settings.hpp"
#include "core/netgame/sockets.hpp"
#include "obryn/build_config.hpp"

namespace obryn::netgame {
namespace {

// ms -1 with no_route false covers a refusal, a time-out and endpoint text that could not be read.
struct Connect {
  std::int64_t ms = -1;  // -1: did not connect
  bool no_route = false;
};

// Connect time to "address:port" in milliseconds, or why it failed.
Connect connect_ms(const std::string& endpoint, std::chrono::milliseconds timeout) {
  // The host must be a dotted IPv4 address, since no name is resolved here. An unreadable endpoint
  // returns the default Connect, which reads as a closed port, not as a missing route.
  const auto colon = endpoint.rfind(':');
  if (colon == std::string::npos) return {};
  const auto ip = parse_ipv4(std::string_view(endpoint).substr(0, colon));
  unsigned port = 0;
  const std::string_view port_text = std::string_view(endpoint).substr(colon + 1);
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (!ip || ec != std::errc{} || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) return {};
  const auto to = ipv4_endpoint(*ip, static_cast<std::uint16_t>(port));
  if (!to) return {};
  // The clock starts before the socket is created, so socket setup counts in the connect time.
  const auto start = Mono::now();
  int failure = 0;
  Socket sock = tcp_connect(*to, timeout, &failure);
  if (!sock.valid()) return {.ms = -1, .no_route = is_no_route(failure)};
  return {.ms = ms_since(start)};
}

// The request got as far as the server: whatever failed, failed after a connection was made.
// A connection that hangs until the overall time-out is not told apart from a slow answer.
bool reached_server(net::HttpErrorKind kind) {
  using K = net::HttpErrorKind;
  // Any kind not listed here counts as reached, including kinds added later.
  return kind != K::InvalidRequest && kind != K::ProtocolRefused && kind != K::Resolve && kind != K::Connect &&
         kind != K::ConnectTimeout;
}

}  // namespace

PublisherTargets publisher_targets_of(std::string_view endpoints, std::string_view api_base) {
  PublisherTargets targets;
  while (!endpoints.empty()) {
    const auto end = endpoints.find(';');
    // Empty entries from doubled or trailing semicolons are dropped: "a:1;;b:2;" gives two
    // endpoints.
    if (const auto endpoint = endpoints.substr(0, end); !endpoint.empty()) targets.endpoints.emplace_back(endpoint);
    endpoints = end == std::string_view::npos ? std::string_view{} : endpoints.substr(end + 1);
  }
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  if (!api_base.empty()) targets.api_url = std::string(api_base) + std::string(kPublisherApiPath);
  return targets;
}

const PublisherTargets& default_publisher_targets() {
  // A function-local static is built on the first call, and C++ makes that first initialisation
  // happen once even across threads.
  static const PublisherTargets targets = publisher_targets_of(build::publisher_endpoints, build::publisher_api_base);
  return targets;
}

std::int64_t median_connect_ms(const std::vector<std::int64_t>& relays_ms) {
  std::vector<std::int64_t> ok;
  for (auto v : relays_ms) {
    if (v >= 0) ok.push_back(v);
  }
  if (ok.empty()) return -1;
  std::sort(ok.begin(), ok.end());
  // Failed connects (-1) are left out. For an even count the upper middle value wins: {40, 10, 30,
  // 20} sorts to {10, 20, 30, 40} and gives 30.
  return ok[ok.size() / 2];
}

bool publisher_no_route(const PublisherMeasure& m) {
  // An empty list, or flags that do not match the times one for one, never count as no route.
  return !m.relays_ms.empty() && m.no_route.size() == m.relays_ms.size() &&
         std::all_of(m.no_route.begin(), m.no_route.end(), [](bool v) { return v; });
}

Verdict publisher_verdict(const PublisherMeasure& m) {
  // Without a route nothing was asked of the servers: that they did not answer says nothing of
  // their ports, and forwarding servers are out of reach just the same.
  if (publisher_no_route(m)) return {true, "no network route to the Relic game servers"};
  // The first matching reason wins: no route, then closed ports, then the stream, then slowness,
  // then the old bridge setting. A bridge user whose measurements are all good still gets a
  // problem.
  const auto closed = std::count_if(m.relays_ms.begin(), m.relays_ms.end(), [](auto v) { return v < 0; });
  if (closed > 0) {
    return {true, std::to_string(closed) + " of " + std::to_string(m.relays_ms.size()) +
                      " Relic game server ports do not answer"};
  }
  if (!m.stream_ok) {
    return {true, "the stream to Relic stopped after " + std::to_string(m.stream_bytes / 1024) + " KB (" +
                      m.error + ")"};
  }
  // When no connect succeeded the median is -1, so this test can only fire on real times above 200
  // ms.
  if (const auto median = median_connect_ms(m.relays_ms); median > kSlowMedianMs) {
    return {true, "Relic answers in " + std::to_string(median) + " ms"};
  }
  if (m.bridge) return {true, "your earlier setting sent every game through our server"};
  return {};
}

nlohmann::json publisher_result(const PublisherMeasure& m, const std::vector<std::string>& endpoints) {
  const Verdict verdict = publisher_verdict(m);
  const auto closed = std::count_if(m.relays_ms.begin(), m.relays_ms.end(), [](auto v) { return v < 0; });
  // Padding with false keeps the per-endpoint flags as long as relays_ms, even when fewer no_route
  // flags were recorded.
  std::vector<bool> relays_no_route(m.relays_ms.size(), false);
  for (std::size_t i = 0; i < relays_no_route.size() && i < m.no_route.size(); ++i) relays_no_route[i] = m.no_route[i];
  return {{"relays", endpoints},
          {"relays_ms", m.relays_ms},
          {"median_ms", median_connect_ms(m.relays_ms)},
          {"closed", closed},
          {"stream_ok", m.stream_ok},
          {"stream_kb", m.stream_bytes / 1024},
          {"stream_s", std::round(m.stream_secs * 10.0) / 10.0},
          {"stream_got", m.stream_got},
          {"problem", verdict.problem},
          {"why", verdict.why},
          {"old_bridge", m.bridge},
          {"no_route", publisher_no_route(m)},
          {"relays_no_route", relays_no_route},
          {"stream_reached", m.stream_reached}};
}

// Expects a record built by publisher_result, since it reads its keys without checking for them.
// publisher_check calls it only on such records.
std::string publisher_log_line(const nlohmann::json& result) {
  std::string relays = "[";
  for (std::size_t i = 0; i < result["relays_ms"].size(); ++i) {
    if (i > 0) relays += ", ";
    relays += std::to_string(result["relays_ms"][i].get<std::int64_t>());
  }
  relays += "]";
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", result["stream_s"].get<double>());
  const bool problem = result["problem"].get<bool>();
  return "relic probe: relays " + relays + " ms, stream " + std::to_string(result["stream_got"].get<int>()) +
         "/16 requests " + std::to_string(result["stream_kb"].get<std::uint64_t>()) + " KB in " + secs + " s" +
         (problem ? " - PROBLEM: " : "") + result["why"].get<std::string>();
}

nlohmann::json publisher_check(bool bridge, const PublisherTargets& targets,
                               const std::function<void(std::string_view)>& log) {
  if (!targets.configured()) {
    if (log) log("relic probe: this build has no Relic servers configured");
    return kPublisherUnconfigured;
  }
  PublisherMeasure m;
  m.bridge = bridge;
  for (const auto& endpoint : targets.endpoints) {
    const Connect c = connect_ms(endpoint, targets.connect_timeout);
    m.relays_ms.push_back(c.ms);
    m.no_route.push_back(c.no_route);
  }

  // Each fetch is bounded by request_timeout on its own. The series budget is checked only between
  // requests, so a series can last up to the budget plus one request time-out.
  net::ClientSettings settings;
  settings.overall_timeout = targets.request_timeout;
  net::HttpClient client(settings);
  net::Request request;
  request.url = targets.api_url;
  const auto series_start = Mono::now();
  for (int i = 0; i < kSeriesRequests; ++i) {
    // An answer over 64 MiB fails as BodyTooLarge but still counts as a completed request. It adds
    // no bytes, because no answer body is kept.
    auto answer = client.fetch(request, 64 * 1024 * 1024);
    if (!answer && answer.error().kind != net::HttpErrorKind::BodyTooLarge) {
      m.error = answer.error().text;
      // The OR keeps the flag true once an earlier request got through.
      m.stream_reached = m.stream_reached || reached_server(answer.error().kind);
      break;
    }
    m.stream_reached = true;
    if (answer) m.stream_bytes += answer->body.size();
    ++m.stream_got;
    // The budget is checked after the request is counted. If the sixteenth request finishes past
    // the budget, stream_ok is still true even though the error says "too slow".
    if (Mono::now() - series_start > targets.series_budget) {
      m.error = "too slow";
      m.stream_ok = m.stream_got == kSeriesRequests;
      break;
    }
    if (m.stream_got == kSeriesRequests) m.stream_ok = true;
  }
  // The elapsed time covers the whole series, including a last request that failed.
  m.stream_secs = std::chrono::duration<double>(Mono::now() - series_start).count();
  auto result = publisher_result(m, targets.endpoints);
  if (log) log(publisher_log_line(result));
  return result;
}

}  // namespace obryn::netgame
