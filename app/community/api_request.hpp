#pragma once
// The one failover loop of every request to the community service: the API bases in their
// measured order, the first base that answers wins, bases that look down are reported to the
// reachability registry so that later requests try them last.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.hpp"

namespace obryn {

// Answer bodies are read up to this size; a larger one counts as the empty text (never cut).
inline constexpr std::size_t kApiBodyCap = 10 * 1024 * 1024;

// Where the loop takes its candidates from and whom it tells about lost bases.
struct ApiEnv {
  std::function<std::vector<std::string>()> bases;
  std::function<void(const std::string& base)> mark_lost;
};

// Sends one request on some web client and reads the whole body up to the cap. A final answer
// below 400 whose body is larger than the cap, or whose reading fails (a time-out included),
// comes back as that answer with the empty body.
using ApiSender =
    std::function<std::expected<net::Response, net::HttpError>(const net::Request&, std::size_t body_cap)>;

// Lends each request a client of `agent`; the sender keeps the agent alive, so a request
// thread still running while the process ends never finds it gone.
ApiSender shared_api_sender(std::shared_ptr<net::SharedWebAgent> agent);
// A client with default settings made for this one sender (and dropped with it).
ApiSender fresh_api_sender();

class App;
// The process's shared web client of `app`, as a sender.
ApiSender app_api_sender(const App& app);

struct ApiCall {
  std::string path;  // path and query, beginning with "/"
  std::string method = "GET";
  std::optional<std::string> body;
  std::string content_type = "application/json";  // for a body
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
  bool report_lost = true;
  bool report_503 = true;  // the chat stream reports 503 as "come back later", not as down
  std::string not_configured;
  // The request carries the session token: redirects stay on the base's own origin.
  bool carries_token = false;
  const std::atomic<bool>* cancel = nullptr;
  // Told after each failed base, for callers that log their failures.
  std::function<void(const std::string& base, const std::string& failure)> on_failure;
};

struct ApiAnswer {
  std::string base;  // as spelled in the candidate list
  net::Response response;
};

// One failed attempt: its text and whether it counts as the base being down.
struct ApiFailure {
  std::string text;
  bool base_down = false;
  long status = 0;
  bool cancelled = false;
};

// One attempt on one base (the stream's connection step uses it directly).
std::expected<ApiAnswer, ApiFailure> api_attempt(const std::string& base, const ApiCall& call,
                                                 const ApiSender& send);

// The loop: the first base's answer, or the last failure's text (the "not configured" text
// without a candidate).
std::expected<ApiAnswer, std::string> api_request(const ApiCall& call, const ApiSender& send,
                                                  const ApiEnv& env);
// The loop on the app's API bases through its shared web client: what the commands use.
std::expected<ApiAnswer, std::string> app_api_request(const App& app, const ApiCall& call);

// A query value made safe to put after "=": unreserved bytes stay, the rest is "%XX".
std::string query_encode(std::string_view value);

// `text` with every occurrence of `url` replaced by `url` without its query, for log lines.
std::string without_query(std::string text, const std::string& url);

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host; empty when none.
std::string url_origin(std::string_view url);

}  // namespace obryn
