/*
 * Runs HTTP and HTTPS requests through libcurl. Each client owns one easy handle, reused after
 * curl_easy_reset, and a multi handle drives it, so the request loop can check cancellation and a
 * read time-out between polls. fetch, fetch_prefix, stream and read_lines all go through
 * Impl::run, each passing a body callback that gets every piece together with the request's
 * Transfer state. The header, body, progress and pre-request callbacks also write into that
 * Transfer. Errors set there in own_error take precedence over libcurl's result code, and URLs and
 * error texts pass through the userinfo redaction helpers before they leave.
 */
#include "core/net/http_client.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "obryn/build_config.hpp"
#include "core/net/reserved_names.hpp"
#include "core/util/ascii.hpp"

namespace obryn::net {
namespace {

using Clock = std::chrono::steady_clock;

// How often the request loop wakes up on its own to look at the cancel flag and the read
// time-out when nothing arrives.
constexpr int kLoopWakeMs = 50;

// Initialises libcurl once per process under std::call_once; a failure aborts, since no request
// could run after it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("fatal: libcurl cannot be initialised\n", stderr);
      std::abort();
    }
  });
}

// Trailing CR and LF go too, because libcurl passes header lines with their line end still
// attached.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Bytes below 0x20 and DEL count as control; bytes from 0x80 up pass, so UTF-8 text is allowed.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Stricter than has_control: a space is refused too, and so is an empty URL.
bool valid_url_text(std::string_view url) {
  if (url.empty()) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// The "user:password" part of a URL's authority, or empty.
std::string_view userinfo_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return authority.substr(0, at);
}

// libcurl opens its sockets without close-on-exec; every descriptor of this program has it.
curl_socket_t open_cloexec_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  // SOCK_CLOEXEC is or-ed into the type libcurl asked for, so the socket is close-on-exec from its
  // creation.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::vector<int> open_fds() {
  std::vector<int> fds;
  // Where /proc/self/fd cannot be opened the list is empty, and cloexec_new_fds then marks
  // nothing.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (auto* entry = ::readdir(dir)) {
    int fd = 0;
    auto name = std::string_view(entry->d_name);
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // The entries . and .. fail the full numeric parse, and the directory's own descriptor is left
    // out because it closes below.
    if (ec == std::errc() && ptr == name.data() + name.size() && fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// libcurl's multi handle makes an internal socket pair without close-on-exec. Marks every
// descriptor that appeared since `before`; descriptors other threads opened meanwhile carry
// the flag already, so setting it again changes nothing.
void cloexec_new_fds(const std::vector<int>& before) {
  for (int fd : open_fds()) {
    if (fd <= 2 || std::binary_search(before.begin(), before.end(), fd)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // curl_slist_append returns null on failure and leaves the old list as it was, so list changes
    // only on success and the destructor frees whatever was built.
    auto* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

// For example ObrynLauncher/ followed by the build's launcher version, with the system name in
// parentheses.
std::string default_user_agent() {
  return "ObrynLauncher/" + std::string(build::launcher_version) + " (" + std::string(build::system_name) + ")";
}

std::string redact_userinfo(std::string_view url) {
  auto info = userinfo_of(url);
  if (info.empty() && url.find('@') == std::string_view::npos) return std::string(url);
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest = url.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, scheme_end + 3));
  out += rest.substr(at + 1);
  return out;
}

std::string redact_userinfo_in_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
    auto start = mark + 3;
    // The authority ends at the first path, query or fragment mark, or at white space/quotes.
    auto end = start;
    // Also stops at white space, quotes and angle brackets, since in free text a URL may end right
    // before them.
    while (end < text.size() && std::string_view("/?#\"' \t\r\n<>").find(text[end]) == std::string_view::npos)
      ++end;
    auto authority = text.substr(start, end - start);
    auto at = authority.rfind('@');
    out += text.substr(pos, start - pos);
    if (at != std::string_view::npos) {
      out += authority.substr(at + 1);
    } else {
      out += authority;
    }
    pos = end;
  }
  out += text.substr(pos);
  return out;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  // When a response repeats a header, the first one of that name wins.
  for (const auto& [key, value] : headers)
    if (ascii_iequals(key, name)) return value;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

struct HttpClient::Impl {
  ClientSettings settings;
  // multi drives easy so the loop in run can wake regularly; ensure_handles creates both on first
  // use.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // libcurl writes its detailed message here; run clears it before each request, so from_curl
  // never reports a stale one.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The state of the request that runs now.
  struct Transfer {
    // Borrowed from run's caller and valid only while run executes; every callback reaches the
    // request through it.
    const Request* request = nullptr;
    const HeadHandler* on_head = nullptr;
    // Gets each body piece with this Transfer, so a caller can set own_error or stopped_ok before
    // returning false.
    std::function<bool(std::string_view, Transfer&)> on_data;
    bool follow = true;
    CURL* easy = nullptr;

    // status and headers belong to the latest response block; on_header resets them at each status
    // line, so a redirect's headers never reach head.
    long status = 0;
    Headers headers;
    bool has_location = false;
    bool head_done = false;
    ResponseHead head;

    std::optional<HttpError> own_error;  // set by our callbacks; wins over libcurl's code
    bool stopped_ok = false;             // the receiver had what it wanted

    // started anchors the overall time-out test in from_curl; last_activity, moved by each
    // callback that sees bytes, anchors the read time-out in run.
    Clock::time_point started{};
    Clock::time_point last_activity{};
    // Set by on_connected and cleared when a 3xx answer is left behind for a redirect, so the read
    // time-out does not run while the next connection is made.
    bool connected = false;
    curl_off_t seen_down = 0;
    curl_off_t seen_up = 0;
  };

  explicit Impl(ClientSettings s) : settings(std::move(s)) {
    if (settings.user_agent.empty()) settings.user_agent = default_user_agent();
  }

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  void ensure_handles() {
    if (easy != nullptr) return;
    global_init();
    // The descriptor list is taken before the handles exist, so cloexec_new_fds can tell which
    // descriptors their creation opened.
    auto before = open_fds();
    multi = curl_multi_init();
    easy = curl_easy_init();
    cloexec_new_fds(before);
    if (multi == nullptr || easy == nullptr) {
      std::fputs("fatal: cannot create a libcurl handle\n", stderr);
      std::abort();
    }
  }

  static std::string effective_url(CURL* easy, const Request& request) {
    char* url = nullptr;
    // The effective URL is the last one after redirects; the request URL stands in when libcurl
    // has none, and either one is redacted.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr && *url)
      return redact_userinfo(url);
    return redact_userinfo(request.url);
  }

  static void mark_active(Transfer& t) { t.last_activity = Clock::now(); }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    mark_active(t);
    // A status line starts a new response block, whether an interim 1xx, a redirect or the final
    // answer. From HTTP/1.1 404 Not Found, the three characters after the first space give 404.
    if (line.starts_with("HTTP/")) {
      t.headers.clear();
      t.has_location = false;
      t.status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        auto code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), t.status);
      }
      return n;
    }
    if (trim_ows(line).empty()) {
      // A blank line ends a block. It is interim for 1xx, or for a 3xx with Location when
      // redirects are followed, because libcurl then moves on; a 3xx without Location, or any 3xx
      // with following off, is the final head.
      bool interim = t.status / 100 == 1 || (t.follow && t.status / 100 == 3 && t.has_location);
      if (interim || t.status == 0) {
        // A redirect goes to a new connection perhaps: its connect time-out applies first.
        if (t.status / 100 == 3) t.connected = false;
        return n;
      }
      t.head_done = true;
      t.head.status = t.status;
      t.head.headers = std::move(t.headers);
      t.head.url = effective_url(t.easy, *t.request);
      // Returning 0 makes libcurl abort the transfer; own_error carries the reason, so run reports
      // Status with the code rather than libcurl's write error.
      if (t.request->fail_on_error_status && t.status >= 400) {
        t.own_error = HttpError{HttpErrorKind::Status, t.status, "status code " + std::to_string(t.status)};
        return 0;
      }
      // A head handler that refuses stops the transfer the same way, before any body byte is
      // delivered.
      if (t.on_head != nullptr && *t.on_head && !(*t.on_head)(t.head)) {
        if (!t.own_error)
          t.own_error = HttpError{HttpErrorKind::Aborted, 0, "stopped by the receiver"};
        return 0;
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;  // a folded or odd line: not a header we use
    auto name = trim_ows(line.substr(0, colon));
    auto value = trim_ows(line.substr(colon + 1));
    if (ascii_iequals(name, "location")) t.has_location = true;
    t.headers.emplace_back(std::string(name), std::string(value));
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    mark_active(t);
    if (!t.head_done) return n;  // the body of a redirect answer
    // Cancellation is checked at every body piece as well as in on_progress and the loop.
    if (t.request->cancel != nullptr && t.request->cancel->load()) {
      t.own_error = HttpError{HttpErrorKind::Cancelled, 0, "cancelled"};
      return CURL_WRITEFUNC_ERROR;
    }
    if (!t.on_data) return n;
    if (!t.on_data(std::string_view(data, n), t)) {
      // A receiver that set its own error or marked success keeps it; otherwise the stop is
      // reported as Aborted.
      if (!t.own_error && !t.stopped_ok)
        t.own_error = HttpError{HttpErrorKind::Aborted, 0, "stopped by the receiver"};
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl also calls this while nothing moves, so only a change in the totals counts as
    // activity; otherwise the read time-out could never fire.
    if (down != t.seen_down || up != t.seen_up) {
      t.seen_down = down;
      t.seen_up = up;
      mark_active(t);
    }
    if (t.request->cancel != nullptr && t.request->cancel->load()) {
      t.own_error = HttpError{HttpErrorKind::Cancelled, 0, "cancelled"};
      return 1;
    }
    return 0;
  }

  // Called once a connection stands (new or reused), before each request goes out; the read
  // time-out counts from here.
  static int on_connected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    mark_active(t);
    return CURL_PREREQFUNC_OK;
  }

  std::optional<HttpError> check_request(const Request& request) const {
    // Refused before libcurl sees it: an empty URL or one with spaces or control bytes, a header
    // name that is empty or holds a colon, space or control byte, a header value with control
    // bytes, and an empty method or one with spaces or control bytes.
    if (!valid_url_text(request.url))
      return HttpError{HttpErrorKind::InvalidRequest, 0, "invalid URL"};
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || has_control(name) || name.find(':') != std::string::npos ||
          name.find(' ') != std::string::npos || has_control(value))
        return HttpError{HttpErrorKind::InvalidRequest, 0, "invalid request header"};
    }
    if (request.method.empty() || has_control(request.method) ||
        request.method.find(' ') != std::string::npos)
      return HttpError{HttpErrorKind::InvalidRequest, 0, "invalid request method"};
    return std::nullopt;
  }

  // EMFILE or ENFILE when the failed transfer met the descriptor limit: as libcurl saw it, or,
  // where it keeps no errno for a socket it could not open, as a fresh open meets it now.
  static std::error_code descriptors_short(CURL* easy) {
    const auto short_of = [](int error) { return error == EMFILE || error == ENFILE; };
    long seen = 0;
    // CURLINFO_OS_ERRNO gives the errno that libcurl kept from a failed connect.
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &seen) == CURLE_OK && short_of(static_cast<int>(seen)))
      return std::error_code(static_cast<int>(seen), std::system_category());
    // Otherwise a fresh open of /dev/null shows whether the process is at its descriptor limit
    // now; a successful probe is closed at once and means the failure lay elsewhere.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      ::close(probe);
      return {};
    }
    const int error = errno;
    return short_of(error) ? std::error_code(error, std::system_category()) : std::error_code{};
  }

  HttpError with_url(HttpError e, const std::string& url) const {
    // The whole text, URL included, is redacted again, since a message may quote a URL as well.
    e.text = redact_userinfo_in_text(url + ": " + e.text);
    return e;
  }

  HttpError from_curl(CURLcode code, const Transfer& t) const {
    // error_buffer holds libcurl's detailed text when it wrote one; otherwise the generic text for
    // the code is used.
    std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    // Someone's password must not come back through libcurl's own words either.
    auto info = userinfo_of(t.request->url);
    if (!info.empty()) {
      for (auto pos = message.find(info); pos != std::string::npos; pos = message.find(info, pos))
        message.replace(pos, info.size(), "***");
    }
    HttpErrorKind kind = HttpErrorKind::Transfer;
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL: kind = HttpErrorKind::ProtocolRefused; break;
      case CURLE_URL_MALFORMAT: kind = HttpErrorKind::InvalidRequest; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: kind = HttpErrorKind::Resolve; break;
      case CURLE_COULDNT_CONNECT: kind = HttpErrorKind::Connect; break;
      case CURLE_TOO_MANY_REDIRECTS: kind = HttpErrorKind::TooManyRedirects; break;
      case CURLE_OPERATION_TIMEDOUT: {
        // For example, with an overall limit of 30000 ms and no connection when the connect limit
        // ran out at 10 s, the overall time is not spent, so the kind is ConnectTimeout. An
        // overall limit of 0 never counts as spent.
        auto overall = t.request->overall_timeout.value_or(settings.overall_timeout);
        bool overall_spent = overall.count() > 0 && Clock::now() - t.started >= overall;
        kind = (!t.connected && !overall_spent) ? HttpErrorKind::ConnectTimeout
                                                : HttpErrorKind::OverallTimeout;
        break;
      }
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CRL_BADFILE: kind = HttpErrorKind::Tls; break;
      default: break;
    }
    // A connection that could not even get a socket failed here, not on the network: said as
    // such, and no mirror or server is blamed for it.
    if (kind == HttpErrorKind::Connect || kind == HttpErrorKind::Resolve || kind == HttpErrorKind::Transfer) {
      if (const std::error_code short_of = descriptors_short(t.easy)) {
        kind = HttpErrorKind::Local;
        message = "no file descriptor left for the connection: " + short_of.message();
      }
    }
    return with_url(HttpError{kind, 0, std::move(message)}, effective_url(t.easy, *t.request));
  }

  std::expected<ResponseHead, HttpError> run(
      const Request& request, const HeadHandler* on_head,
      std::function<bool(std::string_view, Transfer&)> on_data) {
    // Each early refusal carries the redacted request URL and happens before any libcurl handle is
    // created or touched.
    if (auto bad = check_request(request)) return std::unexpected(with_url(*bad, redact_userinfo(request.url)));
    if (auto refused = refuse_reserved_host(request.url))
      return std::unexpected(with_url(*refused, redact_userinfo(request.url)));
    if (request.cancel != nullptr && request.cancel->load())
      return std::unexpected(with_url(HttpError{HttpErrorKind::Cancelled, 0, "cancelled"},
                                      redact_userinfo(request.url)));
    ensure_handles();
    // curl_easy_reset clears every option of the previous request, so each run sets its own from
    // scratch.
    curl_easy_reset(easy);
    error_buffer[0] = '\0';

    Transfer t;
    t.request = &request;
    t.on_head = on_head;
    t.on_data = std::move(on_data);
    const long redirects = request.max_redirects.value_or(settings.max_redirects);
    // Zero redirects turns following off entirely; on_header then treats any 3xx as final.
    t.follow = redirects > 0;
    t.easy = easy;
    t.started = Clock::now();
    t.last_activity = t.started;

    CurlSlist header_list;
    bool has_user_agent = false;
    for (const auto& [name, value] : request.headers) {
      if (ascii_iequals(name, "user-agent")) has_user_agent = true;
      // "Name;" is libcurl's way to send a header with an empty value.
      if (!header_list.add(value.empty() ? name + ";" : name + ": " + value)) std::abort();
    }
    // "Name:" without a value takes out libcurl's own header of that name.
    if (request.no_user_agent) {
      if (!header_list.add("User-Agent:")) std::abort();
      has_user_agent = true;
    }
    // Uploads go out at once; the servers we talk to do not answer "100 Continue".
    if (!header_list.add("Expect:")) std::abort();

    std::string range;
    if (request.range) {
      // Built as first-last, or as first- for an open end: a first of 100 and no last gives 100-.
      range = std::to_string(request.range->first) + "-" +
            (request.range->last ? std::to_string(*request.range->last) : std::string());
    }

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, for the first URL and for every redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
    // Headers of a proxy CONNECT answer are not passed to on_header, so they never mix with the
    // real response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t.follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, redirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    auto overall = request.overall_timeout.value_or(settings.overall_timeout);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));
    // libcurl's agent is set only when the caller sent no User-Agent header and did not ask for
    // none.
    if (!has_user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list);
    if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());

    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A POST without a body sends an empty one. When a body is given its size is set explicitly,
    // so zero bytes inside it go out too, and libcurl reads it from request, which lives for the
    // whole run.
    if (request.body || request.method == "POST") {
      static const char empty[] = "";
      const char* data = request.body ? request.body->data() : empty;
      curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Progress must be enabled, or on_progress is never called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) std::abort();
    std::optional<CURLcode> result;
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        t.own_error = HttpError{HttpErrorKind::Transfer, 0, "internal transfer failure"};
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      // Ends when libcurl is finished, or earlier when a callback set an error, the request was
      // cancelled, or the read time-out ran out.
      if (result || running == 0) break;
      if (t.own_error) break;
      if (request.cancel != nullptr && request.cancel->load()) {
        t.own_error = HttpError{HttpErrorKind::Cancelled, 0, "cancelled"};
        break;
      }
      auto read_timeout = settings.read_timeout;
      // Counts only once a connection stands. With a 30000 ms read time-out and no callback
      // activity for longer, the loop ends with ReadTimeout even though libcurl is still waiting.
      if (read_timeout.count() > 0 && t.connected && Clock::now() - t.last_activity > read_timeout) {
        t.own_error = HttpError{
            HttpErrorKind::ReadTimeout, 0,
            "timed out reading the answer (nothing received for " + std::to_string(read_timeout.count()) + " ms)"};
        break;
      }
      int ready = 0;
      // Waits at most kLoopWakeMs for socket activity, so the checks above run at least that
      // often.
      curl_multi_poll(multi, nullptr, 0, kLoopWakeMs, &ready);
    }
    // Taking the handle out in the middle of a transfer closes its connection.
    curl_multi_remove_handle(multi, easy);

    // Outcomes in order: a receiver that stopped on purpose gets its head, then comes our own
    // error, then libcurl's code, and a run with no final head is "no answer".
    if (t.stopped_ok) return std::move(t.head);
    if (t.own_error) return std::unexpected(with_url(std::move(*t.own_error), effective_url(easy, request)));
    CURLcode code = result.value_or(CURLE_OK);
    if (code != CURLE_OK) return std::unexpected(from_curl(code, t));
    if (!t.head_done) {
      return std::unexpected(with_url(HttpError{HttpErrorKind::Transfer, 0, "no answer"},
                                      effective_url(easy, request)));
    }
    return std::move(t.head);
  }
};

HttpClient::HttpClient(ClientSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const ClientSettings& HttpClient::settings() const { return impl_->settings; }

// Collects the whole body up to body_cap bytes and refuses early when the announced Content-Length
// is above the cap.
std::expected<Response, HttpError> HttpClient::fetch(const Request& request, std::size_t body_cap) {
  std::string body;
  HeadHandler check_length = [&](const ResponseHead& head) {
    // Refuse an announced oversize body before reading any of it.
    if (auto length = head.header("content-length")) {
      std::uint64_t announced = 0;
      auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
      // An unparsable length is let through; the piece check below still caps what arrives.
      if (ec == std::errc() && announced > body_cap) return false;
    }
    return true;
  };
  bool too_large = false;
  auto head = impl_->run(request, &check_length, [&](std::string_view piece, Impl::Transfer& t) {
    // Written as a subtraction so the sum cannot overflow: with a cap of 10, 8 bytes held and a
    // 3-byte piece, 3 > 2 stops it.
    if (piece.size() > body_cap - body.size()) {
      too_large = true;
      t.own_error = HttpError{HttpErrorKind::BodyTooLarge, 0, "body larger than " + std::to_string(body_cap) + " bytes"};
      return false;
    }
    body.append(piece);
    return true;
  });
  if (!head) {
    auto error = std::move(head.error());
    // The rewritten text carries the redacted URL in front, like other errors from run.
    if (error.kind == HttpErrorKind::Aborted && !too_large) {
      // Only the length check above stops a plain fetch.
      error.kind = HttpErrorKind::BodyTooLarge;
      error.text = redact_userinfo_in_text(
          redact_userinfo(request.url) + ": body larger than " + std::to_string(body_cap) + " bytes");
    }
    return std::unexpected(std::move(error));
  }
  Response response;
  static_cast<ResponseHead&>(response) = std::move(*head);
  response.body = std::move(body);
  return response;
}

// Reads at most max_bytes of the body and reports success even when it had to stop early, with
// truncated set.
std::expected<Response, HttpError> HttpClient::fetch_prefix(const Request& request, std::size_t max_bytes) {
  std::string body;
  bool truncated = false;
  auto head = impl_->run(request, nullptr, [&](std::string_view piece, Impl::Transfer& t) {
    std::size_t room = max_bytes - body.size();
    // With max_bytes 10, 8 bytes held and a 5-byte piece, 2 bytes are kept, and stopped_ok makes
    // run return the head instead of an error.
    if (piece.size() > room) {
      body.append(piece.substr(0, room));
      truncated = true;
      t.stopped_ok = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  if (!head) return std::unexpected(std::move(head.error()));
  Response response;
  static_cast<ResponseHead&>(response) = std::move(*head);
  response.body = std::move(body);
  response.truncated = truncated;
  return response;
}

std::expected<ResponseHead, HttpError> HttpClient::stream(const Request& request, const HeadHandler& on_head,
                                                          const DataHandler& on_data) {
  return impl_->run(request, &on_head, [&](std::string_view piece, Impl::Transfer&) {
    return !on_data || on_data(piece);
  });
}

// Splits the body on line feeds, drops a CR before each, and hands each line to on_line; a last
// line without a line feed is delivered after the transfer succeeds.
std::expected<ResponseHead, HttpError> HttpClient::read_lines(const Request& request,
                                                              const HeadHandler& on_head,
                                                              const LineHandler& on_line,
                                                              std::size_t max_line) {
  std::string pending;
  bool receiver_stopped = false;
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line);
  };
  auto head = impl_->run(request, &on_head, [&](std::string_view piece, Impl::Transfer& t) {
    while (!piece.empty()) {
      auto newline = piece.find('\n');
      // The part after the last line feed waits in pending: the pieces ab LF cd and then e LF
      // deliver ab, then cde.
      if (newline == std::string_view::npos) {
        pending.append(piece);
        break;
      }
      bool ok;
      // With nothing pending the line is delivered straight from the piece, without a copy.
      if (pending.empty()) {
        ok = deliver(piece.substr(0, newline));
      } else {
        pending.append(piece.substr(0, newline));
        ok = deliver(pending);
        pending.clear();
      }
      piece.remove_prefix(newline + 1);
      if (!ok) {
        receiver_stopped = true;
        return false;
      }
    }
    // Only the unfinished line is measured, after each piece; delivered lines are not limited
    // here.
    if (pending.size() > max_line) {
      t.own_error = HttpError{HttpErrorKind::BodyTooLarge, 0, "line longer than " + std::to_string(max_line) + " bytes"};
      return false;
    }
    return true;
  });
  if (!head) return head;
  if (!pending.empty() && !receiver_stopped) deliver(pending);
  return head;
}

}  // namespace obryn::net
