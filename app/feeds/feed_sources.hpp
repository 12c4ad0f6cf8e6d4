#pragma once
// Where the events list and the release notes come from, and how their unsigned bodies are
// fetched. Nothing here is signed, so every body is read up to a cap and checked as text.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/net/http_client.hpp"
#include "obryn/build_config.hpp"

namespace obryn {

// The hosts of the public source-hosting service (its release service and its raw-file
// service), of the content-delivery copy of its repositories (build settings), and the two
// repositories. The commands and the release-notes loop take them from `ProcessState`, where
// tests replace the hosts with loopback servers.
struct FeedSources {
  std::string api_base{build::feed_api_base};  // + "repos/{repo}/releases?per_page=4"
  std::string raw_base{build::feed_raw_base};  // + "{repo}/main/{path}"
  std::string cdn_base{build::feed_cdn_base};  // + "{repo}@main/{path}"
  std::string launcher_repo = "obryn-mod/obryn-launcher";
  std::string patches_repo = "obryn-mod/quellkit";
};

// A file on branch main of `repo`, through the raw-file service and through the
// content-delivery copy.
std::string raw_file_url(const FeedSources& sources, std::string_view repo, std::string_view path);
std::string cdn_file_url(const FeedSources& sources, std::string_view repo, std::string_view path);
// The release service's list of the four newest releases of `repo`.
std::string release_list_url(const FeedSources& sources, std::string_view repo);

// An unsigned body (events list, release list, change log) larger than this fails its source:
// these files are a few kilobytes, and nobody vouches for what a host sends.
inline constexpr std::size_t kFeedBodyCap = 2u * 1024u * 1024u;

// Why a feed body could not be had.
enum class FeedFailure {
  NotFound,  // the host answered 404
  Network,   // no answer, another error status, or a body over the cap
  NotText,   // the body is not UTF-8 text
};

// GET through `agent`; the body at most `kFeedBodyCap` bytes of valid UTF-8.
std::expected<std::string, FeedFailure> fetch_feed_text(net::SharedWebAgent& agent, const net::Request& request);

}  // namespace obryn
