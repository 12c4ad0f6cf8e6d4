#include "core/net/mirror_list.hpp"

#include <curl/curl.h>

#include "core/util/ascii.hpp"

#include "core/util/text_list.hpp"

#include <algorithm>
#include <chrono>

namespace obryn::net {

ClientSettings mirror_client_settings() {
  return ClientSettings{
      .connect_timeout = std::chrono::seconds(8),
      .read_timeout = std::chrono::seconds(30),
      .overall_timeout = std::chrono::milliseconds(0),
      .user_agent = "ObrynLauncher/" + std::string(build::launcher_version),
      .max_redirects = 5,
  };
}

std::optional<std::string> usable_mirror_base(std::string_view candidate) {
  std::string url(candidate);
  if (url.empty() || url.back() != '/') url += '/';
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::nullopt;
  // libcurl refuses blanks and control characters in a URL by default, and a URL without a
  // host: such a base would fail every fetch of every job while it stood first in the list.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  char* host = nullptr;
  const bool usable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr &&
                      host[0] != '\0';
  curl_free(host);
  curl_url_cleanup(parsed);
  if (!usable) return std::nullopt;
  return url;
}

MirrorList make_mirror_list(std::span<const std::string> candidates) {
  MirrorList list{
      .urls = {},
      .failed = {},
      .agent = HttpClient(mirror_client_settings()),
      .downloaded_bytes = std::make_shared<std::atomic<std::uint64_t>>(0),
      .cancel = std::make_shared<std::atomic<bool>>(false),
      .current = 0,
      .logger = {},
  };
  for (const auto& candidate : candidates) {
    auto url = usable_mirror_base(candidate);
    if (!url) continue;
    if (std::find(list.urls.begin(), list.urls.end(), *url) != list.urls.end()) continue;
    list.urls.push_back(std::move(*url));
  }
  list.failed.assign(list.urls.size(), false);
  return list;
}

std::string base_key(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return ascii_lowered(base);
}

MirrorList mirror_base_list(std::string_view extra_mirror, std::span<const std::string> catalogue_mirrors,
                            std::string_view builtin_bases, const MirrorRanking& ranking) {
  std::string extra(ascii_trim(extra_mirror));
  std::vector<std::string> candidates;
  if (!extra.empty()) candidates.push_back(extra);
  candidates.insert(candidates.end(), catalogue_mirrors.begin(), catalogue_mirrors.end());
  for (auto& base : split_list(builtin_bases)) candidates.push_back(std::move(base));

  std::vector<std::string> unique = unique_by(std::move(candidates), base_key);

  // The user's own mirror is neither measured nor placed by the registry.
  std::vector<std::string> ranked;
  for (auto& base : unique)
    if (base != extra) ranked.push_back(std::move(base));
  if (ranking.set_bases) ranking.set_bases(ranked);
  if (ranking.order) ranked = ranking.order(ranked);

  std::vector<std::string> bases;
  if (!extra.empty()) bases.push_back(extra);
  bases.insert(bases.end(), ranked.begin(), ranked.end());
  return make_mirror_list(bases);
}

std::string mirror_host(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = url;
  if (scheme != std::string_view::npos) {
    rest = url.substr(scheme + 3);
    if (auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  }
  rest = rest.substr(0, rest.find('/'));
  // A mirror address may carry a user name and password; they never go into lines or texts.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::string current_mirror(const MirrorList& list) {
  if (list.urls.empty()) return {};
  return list.urls[list.current % list.urls.size()];
}

std::string current_mirror_host(const MirrorList& list) {
  if (list.urls.empty()) return {};
  return mirror_host(current_mirror(list));
}

std::string mirror_try_line(std::string_view host, std::size_t attempt, std::size_t count) {
  std::string line = "try\t";
  line += host;
  line += "\t" + std::to_string(attempt) + "\t" + std::to_string(count);
  return line;
}

std::string mirror_fail_line(std::string_view host, std::string_view text) {
  std::string line = "fail\t";
  line += host;
  line += "\t";
  line += text;
  return line;
}

namespace {

// What the page is told of a failed request: a status the server answered, else what the
// transfer met on the way.
nlohmann::json miss_facts(const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::Status: return {{"kind", "http"}, {"http", error.status}};
    case HttpErrorKind::Resolve: return {{"kind", "network"}, {"net", "dns"}};
    case HttpErrorKind::Connect: return {{"kind", "network"}, {"net", "connect"}};
    case HttpErrorKind::ConnectTimeout:
    case HttpErrorKind::ReadTimeout:
    case HttpErrorKind::OverallTimeout: return {{"kind", "network"}, {"net", "timeout"}};
    case HttpErrorKind::Tls: return {{"kind", "network"}, {"net", "tls"}};
    case HttpErrorKind::Transfer: return {{"kind", "network"}, {"net", "dropped"}};
    default: return {{"kind", "network"}};
  }
}

// Whether the mirror was reached at all: a failure before any answer says nothing came back.
bool reached(const nlohmann::json& facts) {
  const std::string net = facts.value("net", std::string());
  return !(facts.value("kind", std::string()) == "network" &&
           (net == "dns" || net == "connect" || net == "timeout" || net == "tls"));
}

}  // namespace

MirrorMiss mirror_miss(const HttpError& error) {
  return MirrorMiss{redact_userinfo_in_text(error.text),
                    !(error.kind == HttpErrorKind::Status && error.status == 404), miss_facts(error)};
}

MirrorAttempt mirror_failure(const HttpError& error) {
  if (error.kind == HttpErrorKind::Local) return UpdateError::from(error);
  return mirror_miss(error);
}

std::expected<void, UpdateError> rotate_mirrors(MirrorList& list, const MirrorAttemptBody& attempt) {
  const std::size_t n = list.urls.size();
  if (n == 0) return std::unexpected(UpdateError::network("no mirrors configured"));
  if (list.failed.size() != n) list.failed.resize(n, false);
  // The answer names the first mirror that failed in this turn: the one that was serving (the
  // fetch starts there) decided the outcome; the fallbacks after it only confirm it. One known to
  // fail is tried again only as the last resort, after every other.
  std::string decided_host;
  MirrorMiss decided;
  bool any_failed = false;
  bool answered = false;
  std::size_t attempts = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (list.cancel && list.cancel->load()) return std::unexpected(UpdateError::cancelled());
    const std::size_t p = (list.current + i) % n;
    if (list.failed[p] && i < n - 1) continue;
    const std::string host = mirror_host(list.urls[p]);
    if (list.logger) list.logger(mirror_try_line(host, i + 1, n));

    ++attempts;
    MirrorAttempt outcome = attempt(list.urls[p]);
    if (std::holds_alternative<MirrorServed>(outcome)) {
      list.current = p;
      list.failed[p] = false;
      return {};
    }
    if (auto* end = std::get_if<UpdateError>(&outcome)) return std::unexpected(std::move(*end));
    const MirrorMiss& miss = std::get<MirrorMiss>(outcome);
    if (list.logger) list.logger(mirror_fail_line(host, miss.text));
    if (!any_failed) {
      decided_host = host;
      decided = miss;
      any_failed = true;
    }
    answered = answered || reached(miss.facts);
    if (miss.flag) list.failed[p] = true;
  }
  const std::size_t others = attempts - 1;
  std::string text = decided_host + ": " + decided.text;
  if (others > 0) text += " (" + std::to_string(others) + (others == 1 ? " other mirror" : " other mirrors") + " tried too)";
  nlohmann::json facts = decided.facts.is_object() ? decided.facts : nlohmann::json::object();
  if (!facts.contains("kind")) facts["kind"] = "network";
  facts["mirror"] = decided_host;
  facts["tried"] = others;
  facts["answered"] = answered;
  return std::unexpected(UpdateError::network(std::move(text)).with_facts(std::move(facts)));
}

std::expected<std::string, UpdateError> fetch_from_mirrors(MirrorList& list, std::string_view path) {
  std::string body;
  auto served = rotate_mirrors(list, [&](const std::string& base) -> MirrorAttempt {
    Request request;
    request.url = base;
    request.url += path;
    request.cancel = list.cancel.get();
    auto answer = list.agent.fetch(request, kMirrorBodyCap);
    if (answer) {
      if (list.downloaded_bytes) list.downloaded_bytes->fetch_add(answer->body.size());
      body = std::move(answer->body);
      return MirrorServed{};
    }
    const HttpError& error = answer.error();
    // A cancel in the middle of a request ends the fetch; it says nothing about the mirror.
    if (error.kind == HttpErrorKind::Cancelled) return UpdateError::cancelled();
    return mirror_failure(error);
  });
  if (!served) return std::unexpected(std::move(served.error()));
  return body;
}

void demote_first_mirror(const MirrorList& list, bool success,
                         const std::function<void(const std::string&)>& mark_lost) {
  if (list.urls.empty() || list.urls.front().empty()) return;
  const bool first_failed = !list.failed.empty() && list.failed.front();
  // A job that failed with the first mirror still current and never found failing failed for
  // another reason (this computer's disk or descriptors, a refused catalogue): the mirror keeps
  // its place.
  if (current_mirror(list) == list.urls.front() && (success || !first_failed)) return;
  if (mark_lost) mark_lost(list.urls.front());
}

}  // namespace obryn::net
