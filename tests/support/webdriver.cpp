/*
 * Drives a WebKitWebDriver process over the W3C WebDriver HTTP interface, using libcurl and
 * nlohmann::json. start launches the driver on a free loopback port and polls /status until it is
 * ready. It then opens a session whose capabilities name the program to drive. Every call goes
 * through request, which sends one JSON request on a fresh curl handle and answers the reply's
 * "value" or an error text. command adds the session's path prefix, the other methods build on
 * command, and the destructor deletes the session before stopping the driver.
 */
#include "tests/support/webdriver.hpp"

#include <curl/curl.h>

#include <chrono>
#include <thread>

namespace obryn::test {

namespace {

// libcurl write callback: it appends each chunk to the std::string given as WRITEDATA and answers
// the whole byte count, which tells curl the chunk was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Standard-alphabet base64: each character adds 6 bits to `value`, and a byte comes out whenever 8
// or more are pending. Characters outside the alphabet, including '=' and line breaks, are
// skipped. Traced from bits = -8: after the 1st character bits is -2, after the 2nd it is 4 (emit,
// back to -4), then 2 (emit, -6), then 0 (emit, -8). So 4 characters give 3 bytes, and `value` may
// wrap because only its low bits are read.
std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (unsigned char c : in) {
    auto pos = chars.find(static_cast<char>(c));
    if (pos == std::string::npos) continue;
    value = (value << 6) + static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(
    const WebDriverOptions& options) {
  // Plain new, because the constructor is private and make_unique could not reach it.
  std::unique_ptr<WebDriverSession> s(new WebDriverSession());
  s->log_ = options.log;
  const int port = free_loopback_port();
  // A port of zero or less is taken to mean no free port was found.
  if (port <= 0) return std::unexpected("no free loopback port");
  auto driver = ChildProcess::start(
      {options.driver, "--port=" + std::to_string(port), "--host=127.0.0.1"},
      environment_with(options.env), options.log);
  if (!driver) return std::unexpected(driver.error());
  s->driver_ = std::move(*driver);
  s->base_ = "http://127.0.0.1:" + std::to_string(port);

  // /status is polled every 50 ms for up to 60 s. A failed request, such as one made before the
  // driver listens, just retries until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto status = s->request("GET", "/status", nullptr);
    if (status && status->value("ready", false)) break;
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected("WebKitWebDriver did not become ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The browser options go under capabilities.alwaysMatch. pageLoadStrategy is added beside them
  // only when it is set.
  nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", options.program}, {"args", options.args}}}}}}}};
  if (!options.page_load_strategy.empty())
    caps["capabilities"]["alwaysMatch"]["pageLoadStrategy"] = options.page_load_strategy;
  auto created = s->request("POST", "/session", caps);
  if (!created) return std::unexpected("new session: " + created.error());
  // value("sessionId", "") answers empty when the key is missing, and an empty id fails start. So
  // every session that start returns has an id for command and the destructor.
  s->session_ = created->value("sessionId", "");
  if (s->session_.empty()) return std::unexpected("new session: no id in " + created->dump());
  return s;
}

WebDriverSession::~WebDriverSession() {
  // The DELETE is sent only when start got as far as a session id, and its result is discarded;
  // stop runs in every case.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, nullptr);
  driver_.stop();
}

std::expected<nlohmann::json, std::string> WebDriverSession::request(const std::string& method,
                                                                     const std::string& path,
                                                                     const nlohmann::json& body) {
  // Each request gets its own easy handle. The handle and its header list are freed before the
  // reply is parsed, so no curl state outlives the call.
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string url = base_ + path;
  // A null body sends no payload. Only POST attaches the payload below, so GET and DELETE go out
  // without a body.
  std::string payload = body.is_null() ? std::string() : body.dump();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Allows only plain http, bypasses proxies for every host, and caps the whole transfer at 60 s.
  // NOSIGNAL keeps curl's timeouts from using signals.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    // POSTFIELDS does not copy the data, so `payload` has to live until curl_easy_perform returns,
    // which it does as a local.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(method + " " + path + ": " + curl_easy_strerror(rc));

  // With no callback and exceptions off, parse answers a discarded value for bad JSON instead of
  // throwing.
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value"))
    return std::unexpected(method + " " + path + ": HTTP " + std::to_string(status) + ": " + answer);
  const nlohmann::json& value = parsed["value"];
  // Either an HTTP status of 400 or more, or an "error" key in the value, counts as failure. The
  // text reads "METHOD PATH: error: message", and a missing field leaves its part empty.
  if (status >= 400 || (value.is_object() && value.contains("error")))
    return std::unexpected(method + " " + path + ": " + value.value("error", "") + ": " +
                           value.value("message", ""));
  return value;
}

std::expected<nlohmann::json, std::string> WebDriverSession::command(const std::string& method,
                                                                     const std::string& path,
                                                                     const nlohmann::json& body) {
  nlohmann::json b = body;
  // A POST with no body still sends {}, since WebDriver's POST endpoints take a JSON object.
  if (method == "POST" && b.is_null()) b = nlohmann::json::object();
  return request(method, "/session/" + session_ + path, b);
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute(const std::string& script,
                                                                     nlohmann::json args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute_async(
    const std::string& script, nlohmann::json args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

std::expected<std::string, std::string> WebDriverSession::url() {
  auto v = command("GET", "/url");
  if (!v) return std::unexpected(v.error());
  if (!v->is_string()) return std::unexpected("url is not a string: " + v->dump());
  return v->get<std::string>();
}

std::expected<std::string, std::string> WebDriverSession::screenshot() {
  auto v = command("GET", "/screenshot");
  if (!v) return std::unexpected(v.error());
  if (!v->is_string()) return std::unexpected("screenshot is not a string");
  // The driver sends the PNG as base64 text; the answer is the decoded raw bytes.
  return base64_decode(v->get<std::string>());
}

std::expected<void, std::string> WebDriverSession::wait_for_page(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last;
  for (;;) {
    auto ready = execute(
        "return document.readyState === 'complete' && typeof window.pageBridge === 'object';");
    // Comparing the JSON value to true passes only a boolean true. Null, false or a failed call
    // keeps the loop waiting, with the last answer kept for the timeout message.
    if (ready && *ready == true) return {};
    last = ready ? ready->dump() : ready.error();
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected("page did not load: " + last);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The XDG config, data and cache folders are set to their usual places relative to `home`.
std::map<std::string, std::string> private_home_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()}};
}

}  // namespace obryn::test
