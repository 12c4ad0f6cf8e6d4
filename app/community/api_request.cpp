/*
 * Sends calls to the community API over a list of bases, trying each in turn until one answers.
 * api_request asks the environment for its bases, and api_attempt builds one request and
 * classifies its failure. An ApiSender does the transfer through the process's shared web agent or
 * a fresh client, always via read_answer so that bodies are capped. Calls carrying the session
 * token go through send_with_token, which follows redirects itself and only within the base's
 * origin.
 */
#include "app/community/api_request.hpp"

#include <charconv>
#include <cstdint>
#include <memory>

#include "app/app.hpp"
#include "app/process_state.hpp"

namespace obryn {
namespace {

constexpr int kMaxTokenRedirects = 5;

// Only these gateway statuses mark a base as down; other error statuses such as 404 or 500 do not.
bool status_means_down(long status) { return status == 502 || status == 503 || status == 504; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The target of a Location header, made absolute against the URL that sent it.
std::string resolve_location(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  std::string origin = url_origin(from);
  // An empty result has no origin, and send_with_token refuses to follow it.
  if (origin.empty()) return {};
  if (location.starts_with("//")) return from.substr(0, from.find("://") + 1) + location;
  if (location.starts_with("/")) return origin + location;
  // A relative path: against the folder of the request path.
  auto rest = from.substr(origin.size());
  auto query = rest.find_first_of("?#");
  if (query != std::string::npos) rest.resize(query);
  auto slash = rest.rfind('/');
  return origin + (slash == std::string::npos ? std::string("/") : rest.substr(0, slash + 1)) + location;
}

// Token-carrying requests follow redirects by hand and only on the base's own origin (scheme,
// host and port), so the token never travels to another host nor from https to plain http.
std::expected<net::Response, net::HttpError> send_with_token(net::Request request, const ApiSender& send) {
  // Zero makes the sender hand back every 3xx, so each hop can be checked against the origin here.
  request.max_redirects = 0;
  const std::string origin = url_origin(request.url);
  for (int hop = 0;; ++hop) {
    auto response = send(request, kApiBodyCap);
    if (!response) return response;
    const long status = response->status;
    auto location = response->header("Location");
    // A non-3xx status, or a 3xx without Location, is the final answer and goes back as is.
    if (status < 300 || status >= 400 || !location) return response;
    std::string next = resolve_location(request.url, *location);
    bool allowed = !next.empty() && url_origin(next) == origin;
    // hop counts the redirects already followed. Hops 0 to 4 may follow, so a sixth redirect in a
    // row fails the call. The error names the URL with redact_userinfo applied.
    if (!allowed || hop >= kMaxTokenRedirects) {
      return std::unexpected(net::HttpError{net::HttpErrorKind::ProtocolRefused, 0,
                                            net::redact_userinfo(request.url) +
                                                ": redirect to another server refused"});
    }
    // Only 307 and 308 keep the method and body; any other 3xx is replayed as a GET without body
    // or Content-Type header, matched case-insensitively.
    if (status != 307 && status != 308) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
    }
    request.url = std::move(next);
  }
}

// Once a base has answered (a final status below 400) the request has been taken there, so the
// answer stands: a body over the cap, cut short or timed out while reading is the empty text,
// never a failure that would send the request to the next base.
template <class Stream>
std::expected<net::Response, net::HttpError> read_answer(const net::Request& request, std::size_t cap,
                                                         const Stream& stream) {
  std::optional<net::ResponseHead> answered;
  std::string body;
  net::HeadHandler on_head = [&](const net::ResponseHead& head) {
    answered = head;
    // An announced oversize body is not read at all.
    if (auto length = head.header("content-length")) {
      std::uint64_t announced = 0;
      auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
      if (ec == std::errc() && announced > cap) return false;
    }
    return true;
  };
  net::DataHandler on_data = [&](std::string_view piece) {
    // body never exceeds cap, so cap - body.size() cannot wrap; a piece that would cross the cap
    // stops the transfer.
    if (piece.size() > cap - body.size()) return false;
    body.append(piece);
    return true;
  };
  auto head = stream(request, on_head, on_data);
  net::Response response;
  if (head) {
    static_cast<net::ResponseHead&>(response) = std::move(*head);
    response.body = std::move(body);
    return response;
  }
  // Without a head there was no answer, and a cancel is the caller's own choice, so both stay
  // failures. Otherwise the head is kept with an empty body, whatever was read before the stop.
  if (!answered || head.error().kind == net::HttpErrorKind::Cancelled) return std::unexpected(std::move(head.error()));
  static_cast<net::ResponseHead&>(response) = std::move(*answered);
  return response;
}

}  // namespace

std::string url_origin(std::string_view url) {
  auto mark = url.find("://");
  if (mark == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", mark + 3);
  auto authority = url.substr(mark + 3, end == std::string_view::npos ? std::string_view::npos : end - mark - 3);
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return lower(url.substr(0, mark)) + "://" + lower(authority);
}

std::string without_query(std::string text, const std::string& url) {
  auto mark = url.find('?');
  if (mark == std::string::npos || url.empty()) return text;
  const std::string bare = url.substr(0, mark);
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + bare.size()))
    text.replace(at, url.size(), bare);
  return text;
}

// Keeps only letters, digits and - . _ ~ and writes every other byte as %XX with upper-case hex: a
// space gives %20 and the UTF-8 bytes of é give %C3%A9.
std::string query_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Without the cast, a byte above 127 would be a negative char and c >> 4 would index kHex out
    // of range.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The lambda holds its own handle of the agent, so the sender stays usable after the caller drops
// theirs.
ApiSender shared_api_sender(std::shared_ptr<net::SharedWebAgent> agent) {
  return [agent = std::move(agent)](const net::Request& request, std::size_t cap) {
    return read_answer(request, cap, [&agent](const net::Request& r, const net::HeadHandler& h,
                                              const net::DataHandler& d) { return agent->stream(r, h, d); });
  };
}

ApiSender app_api_sender(const App& app) { return shared_api_sender(app.services.process->shared_web_agent); }

// Each call makes one client with default settings, shared by every copy of the returned sender.
ApiSender fresh_api_sender() {
  auto client = std::make_shared<net::HttpClient>(net::ClientSettings{});
  return [client](const net::Request& request, std::size_t cap) {
    return read_answer(request, cap, [&client](const net::Request& r, const net::HeadHandler& h,
                                               const net::DataHandler& d) { return client->stream(r, h, d); });
  };
}

std::expected<ApiAnswer, ApiFailure> api_attempt(const std::string& base, const ApiCall& call,
                                                 const ApiSender& send) {
  net::Request request;
  request.method = call.method;
  request.url = base + call.path;
  request.overall_timeout = call.timeout;
  request.cancel = call.cancel;
  // The service gets no user agent of ours.
  request.no_user_agent = true;
  if (call.body) {
    request.body = call.body;
    request.headers.emplace_back("Content-Type", call.content_type);
  }
  // Only token-carrying calls get the hand-made redirect handling; other requests are passed to
  // the sender as built.
  auto response = call.carries_token ? send_with_token(std::move(request), send) : send(request, kApiBodyCap);
  if (response) return ApiAnswer{base, std::move(*response)};

  const net::HttpError& e = response.error();
  // cancelled is taken from the error kind so that api_request can stop before trying further
  // bases.
  ApiFailure failure{e.text, false, e.status, e.kind == net::HttpErrorKind::Cancelled};
  switch (e.kind) {
    case net::HttpErrorKind::Status: failure.base_down = status_means_down(e.status); break;
    // An oversized body, our own refusal of a redirect, a cancel or our own descriptor limit say
    // nothing of the base's health.
    case net::HttpErrorKind::BodyTooLarge:
    case net::HttpErrorKind::ProtocolRefused:
    case net::HttpErrorKind::Cancelled:
    case net::HttpErrorKind::Aborted:
    case net::HttpErrorKind::Local: break;
    // Every kind not listed above counts as the base being down.
    default: failure.base_down = true; break;
  }
  return std::unexpected(std::move(failure));
}

std::expected<ApiAnswer, std::string> api_request(const ApiCall& call, const ApiSender& send,
                                                  const ApiEnv& env) {
  // With no bases, or no bases function, the answer is call.not_configured; otherwise it is the
  // text of the last base that failed.
  std::string failure = call.not_configured;
  const std::vector<std::string> candidates = env.bases ? env.bases() : std::vector<std::string>{};
  for (const auto& base : candidates) {
    auto attempt = api_attempt(base, call, send);
    if (attempt) return std::move(*attempt);
    const ApiFailure& f = attempt.error();
    // A base is reported lost only when the call asks for it and the failure says the base is
    // down; a 503 also needs report_503.
    bool report = call.report_lost && f.base_down && (call.report_503 || f.status != 503);
    if (report && env.mark_lost) env.mark_lost(base);
    failure = f.text;
    if (call.on_failure) call.on_failure(base, failure);
    // A cancel ends the loop: the remaining bases are not tried, and the cancel's text is
    // returned.
    if (f.cancelled) break;
  }
  return std::unexpected(failure);
}

std::expected<ApiAnswer, std::string> app_api_request(const App& app, const ApiCall& call) {
  // Uses the process's shared web agent for the transfer and its API environment for the bases and
  // for lost reports.
  return api_request(call, app_api_sender(app), *app.services.process->api_env);
}

}  // namespace obryn
