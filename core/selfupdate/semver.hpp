#pragma once
// Semantic versions (semver.org 2.0): the release versions of the launcher's update description.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obryn::selfupdate {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, in order
  std::string build;             // build metadata; plays no part in ordering
};

// "MAJOR.MINOR.PATCH[-pre][+build]". One leading "v" is accepted, since release tags often
// carry it. Numbers with leading zeros, empty identifiers and out-of-range numbers are refused.
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers in order, a pre-release before its release, pre-release identifiers
// compared one by one (numeric below alphanumeric, numeric by value, others by ASCII), the
// shorter list first when all shared identifiers are equal. Build metadata is ignored.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace obryn::selfupdate
