#pragma once
// What the try-out publishes: a small Obryn version (one file of a few megabytes, so the
// download's progress can be watched), one add-on, and the release notes and an event as the
// feed services hand them out, all written into one folder that a file server serves.
#include <filesystem>
#include <string>

#include "tests/support/signing.hpp"

namespace obryn::test {

// The mod's version: the first, or the newer one, which changes a stretch inside the large file
// (fetched as a delta), changes a small file and adds one.
inline constexpr const char* kTryVersion = "1.0";
inline constexpr const char* kTryNewerVersion = "1.1";

// Writes the version's manifest, its blobs and the add-on's, and launcher.json naming them, each
// signed with `key`, below `mirror`; and below `mirror`/feed the feed files (the release
// services' lists under api/, events.json under raw/). Answers the version written.
std::string write_try_mirror(const KeyPair& key, const std::filesystem::path& mirror, bool newer);

}  // namespace obryn::test
