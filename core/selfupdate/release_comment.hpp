#pragma once
// The release fields the makers sign with every launcher package, in its minisign trusted
// comment, tab-separated beside minisign's usual ones:
//
//   timestamp:<unix time>\tfile:<file name>\tversion:<version>
//
// The update description is not signed, so its version alone proves nothing: without these
// fields any package ever signed with the key (an old release with a known hole, or any other
// file) could be announced as a newer release and installed.
#include <string_view>

#include "core/selfupdate/semver.hpp"

namespace obryn::selfupdate {

// Whether a package whose verified signature carries `trusted_comment` may be installed as the
// release `announced_version`, downloaded from `package_url`, by a program running `running`.
// Every field must be "key:value" with a non-empty key; `version` must appear exactly once, be
// a semantic version newer than the running one and be the announced text byte for byte (a
// leading "v" or build metadata the signature does not carry make it another text, so the
// version the check shows is always the signed one); `file`, when it appears (at most once),
// must equal the last path segment of `package_url` (its query and fragment left out, not
// percent-decoded). Other keys are passed over.
bool release_comment_allows(std::string_view trusted_comment, std::string_view announced_version,
                            std::string_view package_url, const Version& running);

}  // namespace obryn::selfupdate
