#include "app/feeds/feed_sources.hpp"

#include <utility>

#include "core/util/utf8.hpp"

namespace obryn {

namespace {

// Exactly one "/" between a base and what follows it, whether or not the base ends in one.
std::string join(std::string_view base, std::string_view rest) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.push_back('/');
  url.append(rest);
  return url;
}

}  // namespace

std::string raw_file_url(const FeedSources& sources, std::string_view repo, std::string_view path) {
  return join(sources.raw_base, std::string(repo) + "/main/" + std::string(path));
}

std::string cdn_file_url(const FeedSources& sources, std::string_view repo, std::string_view path) {
  return join(sources.cdn_base, std::string(repo) + "@main/" + std::string(path));
}

std::string release_list_url(const FeedSources& sources, std::string_view repo) {
  return join(sources.api_base, "repos/" + std::string(repo) + "/releases?per_page=4");
}

std::expected<std::string, FeedFailure> fetch_feed_text(net::SharedWebAgent& agent, const net::Request& request) {
  auto response = agent.fetch(request, kFeedBodyCap);
  if (!response) {
    const auto& e = response.error();
    bool not_found = e.kind == net::HttpErrorKind::Status && e.status == 404;
    return std::unexpected(not_found ? FeedFailure::NotFound : FeedFailure::Network);
  }
  // A 3xx that was not followed is no success either.
  if (response->status < 200 || response->status > 299) return std::unexpected(FeedFailure::Network);
  if (!utf8::valid(response->body)) return std::unexpected(FeedFailure::NotText);
  return std::move(response->body);
}

}  // namespace obryn
