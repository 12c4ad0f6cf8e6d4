#pragma once
// The one blocking HTTP client of the program, over libcurl.
//
// Every client owns one libcurl easy handle (inside its own multi handle) and reuses it for
// all its requests, so connections to a host stay open between requests. A client is NOT
// thread-safe: one thread uses it at a time. Code that needs a client from several threads
// uses a `SharedWebAgent` (which hands each caller a client of its own from a pool) or
// builds one client per thread.
//
// Only http and https are ever spoken, for the first request and for every redirect.
// A proxy named in the usual environment variables is used (libcurl's own behaviour).
// Failure texts never hold the user name or password of a URL.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obryn::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What kind of failure ended a request. The text of `HttpError` is for people; the kind is
// for code that must tell failures apart (a 404 from a broken mirror, a time-out from a cancel).
enum class HttpErrorKind {
  InvalidRequest,    // the URL or a header cannot be sent as given
  ProtocolRefused,   // a scheme other than http/https, first request or redirect
  Resolve,           // the host name could not be looked up
  Connect,           // the connection could not be made
  ConnectTimeout,    // the connection took longer than the connect time-out
  ReadTimeout,       // nothing arrived for longer than the read time-out
  OverallTimeout,    // the whole request took longer than its overall time-out
  Tls,               // the TLS handshake or certificate check failed
  TooManyRedirects,  // more redirects than the client follows
  Status,            // the final answer had status 400 or more
  BodyTooLarge,      // the body (or one line of it) is larger than the caller allows
  Cancelled,         // the caller's cancel flag was set
  Aborted,           // the caller's head or data callback asked to stop
  Transfer,          // anything else: the connection broke, a short body, a protocol error
  Local,             // this process had no descriptor left for the connection (EMFILE, ENFILE)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  long status = 0;   // the HTTP status for `Status`, else 0
  std::string text;  // "{url}: {what happened}", the URL without user name or password
};

// An inclusive byte range: "Range: bytes={first}-{last}", or "bytes={first}-" without `last`.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE, ...
  std::string url;
  Headers headers;             // sent as given; names and values must not hold CR or LF
  std::optional<ByteRange> range;
  std::optional<std::string> body;  // sent with Content-Length (POST, PUT)
  // Replaces the client's overall time-out for this request when set (0 = none).
  std::optional<std::chrono::milliseconds> overall_timeout;
  // Checked while the request runs (about every 50 ms and on every received piece).
  const std::atomic<bool>* cancel = nullptr;
  // A final status of 400 or more fails the request with `HttpErrorKind::Status` before any
  // of the body is read. Turn off to read error answers (their body comes through as usual).
  bool fail_on_error_status = true;
  // No User-Agent header at all (neither the client's nor an empty one).
  bool no_user_agent = false;
  // Replaces the client's redirect limit for this request when set (0: a 3xx answer is final).
  std::optional<long> max_redirects;
};

// The status line and headers of the final answer (after redirects).
struct ResponseHead {
  long status = 0;
  Headers headers;  // in the order received; names as the server wrote them
  std::string url;  // the URL that answered, without user name or password
  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
  bool truncated = false;  // `fetch_prefix` only: the body went on beyond what was read
};

// Called once with the final answer's head before any of its body; false stops the request
// (`HttpErrorKind::Aborted`). Not called when the request fails before a final answer.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each received piece of the body in order; false stops (`Aborted`).
using DataHandler = std::function<bool(std::string_view)>;
// Called with each line of the body: the bytes before a line feed, a carriage return right
// before it dropped; a last line without line feed comes too. False stops (`Aborted`).
using LineHandler = std::function<bool(std::string_view)>;

struct ClientSettings {
  // Zero means no limit of that kind.
  std::chrono::milliseconds connect_timeout{0};
  // Longest wait for the next bytes of the answer once the connection stands (headers or
  // body, measured between received pieces); also bounds the wait for the first answer byte.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds overall_timeout{0};
  std::string user_agent;  // empty: `default_user_agent()`
  long max_redirects = 5;  // 0: redirects are not followed (the 3xx answer is final)
};

// The client's own user agent, sent unless the client's settings or a request name another.
std::string default_user_agent();

// The URL with any "user:password@" in its authority removed, for messages and logs.
std::string redact_userinfo(std::string_view url);

// Removes "user:password@" from every "scheme://user:password@host" found in a free text.
std::string redact_userinfo_in_text(std::string_view text);

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientSettings& settings() const;

  // The whole body. A body longer than `body_cap` bytes fails with `BodyTooLarge`; it is
  // never cut silently.
  std::expected<Response, HttpError> fetch(const Request& request, std::size_t body_cap);

  // At most `max_bytes` of the body; the rest is not read (`truncated` tells whether there
  // was more). Reading less than the whole body is not a failure.
  std::expected<Response, HttpError> fetch_prefix(const Request& request, std::size_t max_bytes);

  // The body handed piece by piece to `on_data`, after `on_head` (either may be empty).
  std::expected<ResponseHead, HttpError> stream(const Request& request, const HeadHandler& on_head,
                                                const DataHandler& on_data);

  // The body line by line. A line longer than `max_line` bytes fails with `BodyTooLarge`.
  std::expected<ResponseHead, HttpError> read_lines(const Request& request,
                                                    const HeadHandler& on_head,
                                                    const LineHandler& on_line,
                                                    std::size_t max_line = 1 << 20);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A client for any number of threads at once: each call lends the caller a client of its own
// for that one request (idle clients are kept, so connections are reused).
class SharedWebAgent {
 public:
  explicit SharedWebAgent(ClientSettings settings);
  ~SharedWebAgent();
  SharedWebAgent(const SharedWebAgent&) = delete;
  SharedWebAgent& operator=(const SharedWebAgent&) = delete;

  const ClientSettings& settings() const { return settings_; }

  std::expected<Response, HttpError> fetch(const Request& request, std::size_t body_cap);
  std::expected<Response, HttpError> fetch_prefix(const Request& request, std::size_t max_bytes);
  std::expected<ResponseHead, HttpError> stream(const Request& request, const HeadHandler& on_head,
                                                const DataHandler& on_data);
  std::expected<ResponseHead, HttpError> read_lines(const Request& request,
                                                    const HeadHandler& on_head,
                                                    const LineHandler& on_line,
                                                    std::size_t max_line = 1 << 20);

 private:
  template <class F>
  auto with_client(F&& f);

  ClientSettings settings_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// The agent of services that have no client of their own: connect time-out 10 s, read
// time-out 20 s, no overall time-out, the client's default user agent. The program makes one
// and every request thread holds a share of it, so it outlives a thread still running at exit.
std::shared_ptr<SharedWebAgent> make_shared_web_agent();

}  // namespace obryn::net
