#pragma once
// The release fields the makers sign with every launcher package, in its minisign trusted
// comment, tab-separated beside minisign's usual ones:
//
//   timestamp:<unix time>\tfile:<file name>\tversion:<version>
//
// The update description is not signed, so its version alone proves nothing: without these
// fields any package ever signed with the key (an old release with a known hole, or any other
// file) could be announced as a newer release and installed.
#include <optional>
#include <string>
#include <string_view>

#include "core/selfupdate/semver.hpp"

namespace obryn::selfupdate {

struct ReleaseComment {
  Version version;
  std::optional<std::string> file;
};

// Every field must be "key:value" with a non-empty key; `version` must be present once and be
// a semantic version, `file` at most once. Other keys are passed over.
std::optional<ReleaseComment> parse_release_comment(std::string_view trusted_comment);

// The last path segment of a package address (its query and fragment left out), as written.
std::string package_file_name(std::string_view url);

// Whether a package whose signature carries `trusted_comment` may be installed as the release
// `announced_version` downloaded from `package_url` by a program running `running`: the signed
// version equals the announced one (by semantic-version precedence) and is newer than the
// running one, and a signed file name, when there is one, is the download's.
bool release_comment_allows(std::string_view trusted_comment, std::string_view announced_version,
                            std::string_view package_url, const Version& running);

}  // namespace obryn::selfupdate
