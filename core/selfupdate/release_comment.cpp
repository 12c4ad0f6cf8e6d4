/*
 * Decides whether a signed release may be installed. It reads the version and file fields from a
 * minisign trusted comment and checks them against the announced version, the download URL and the
 * running version. Any malformed field rejects the whole comment.
 */
#include "core/selfupdate/release_comment.hpp"

#include <optional>
#include <string>

namespace obryn::selfupdate {
namespace {

struct ReleaseComment {
  std::string version_text;
  Version version;
  std::optional<std::string> file;
};

std::optional<ReleaseComment> parse_release_comment(std::string_view trusted_comment) {
  std::optional<std::string> version_text;
  std::optional<Version> version;
  std::optional<std::string> file;
  while (true) {
    auto tab = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, tab);
    auto colon = field.find(':');
    // A field with no colon or with an empty key rejects everything, so an empty comment fails at
    // once. The value is all the text after the first colon.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto key = field.substr(0, colon);
    auto value = field.substr(colon + 1);
    if (key == "version") {
      // A repeated version or file field is refused, rather than one overriding the other.
      if (version) return std::nullopt;
      version = parse_version(value);
      if (!version) return std::nullopt;
      version_text = std::string(value);
    } else if (key == "file") {
      if (file) return std::nullopt;
      file = std::string(value);
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  if (!version) return std::nullopt;
  return ReleaseComment{std::move(*version_text), std::move(*version), std::move(file)};
}

std::string package_file_name(std::string_view url) {
  auto path = url.substr(0, url.find_first_of("?#"));
  auto scheme = path.find("://");
  if (scheme != std::string_view::npos) {
    auto path_start = path.find('/', scheme + 3);
    if (path_start == std::string_view::npos) return {};
    path.remove_prefix(path_start);
  }
  return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

bool release_comment_allows(std::string_view trusted_comment, std::string_view announced_version,
                            std::string_view package_url, const Version& running) {
  auto signed_release = parse_release_comment(trusted_comment);
  // The text, not only the version it stands for: the announced text is what the player is
  // shown, and "9.9.9+reinstall.from.elsewhere" ranks the same as a signed "9.9.9".
  if (!signed_release || signed_release->version_text != announced_version) return false;
  // An equal version is refused as well as an older one.
  if (compare_versions(signed_release->version, running) <= 0) return false;
  return !signed_release->file || *signed_release->file == package_file_name(package_url);
}

}  // namespace obryn::selfupdate
