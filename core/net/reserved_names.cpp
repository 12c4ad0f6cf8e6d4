#include "core/net/reserved_names.hpp"

#include <curl/curl.h>

#include <array>
#include <string>

#include "core/util/ascii.hpp"

namespace obryn::net {
namespace {

// The host as libcurl reads it from `url` (percent-decoded), or empty when libcurl cannot read
// the URL: the request then fails on its own.
std::string host_of(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, CURLU_URLDECODE) == CURLUE_OK)
    host = part;
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

}  // namespace

bool reserved_host(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::array<std::string_view, 3> kDomains{"example", "invalid", "test"};
  for (auto domain : kDomains) {
    if (host.size() < domain.size()) continue;
    auto tail = host.substr(host.size() - domain.size());
    bool whole_label = host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
    if (whole_label && ascii_iequals(tail, domain)) return true;
  }
  return false;
}

std::optional<HttpError> refuse_reserved_host(std::string_view url) {
  auto host = host_of(url);
  if (!reserved_host(host)) return std::nullopt;
  return HttpError{HttpErrorKind::Resolve, 0, "Could not resolve host: " + host};
}

}  // namespace obryn::net
