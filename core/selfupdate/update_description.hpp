#pragma once
// The update description a launcher release is announced with, in the usual static form of
// desktop self-updaters:
//
//   {"version": "1.5.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
//
// `signature` is the minisign signature file of the package, as text or as base64 of it.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/selfupdate/semver.hpp"
#include "core/util/update_error.hpp"

namespace obryn::selfupdate {

// The platform entry this program reads.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateDescription {
  std::string version;  // as written (a leading "v" kept)
  Version parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
};

// Strict: a repeated key, a value of the wrong type, a missing `version` or `platforms`, a
// version that is no semantic version, or a platform entry without `url` or `signature` fails
// with a text that says where. Unknown keys are passed over.
std::expected<UpdateDescription, UpdateError> parse_update_description(std::string_view text);

}  // namespace obryn::selfupdate
