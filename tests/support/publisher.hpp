#pragma once
// The makers' side for tests: turns a set of files (or a folder) into a signed binary manifest,
// chunked with the real chunker, and serves it with its blobs from a loopback mirror laid out
// as the real mirrors are: "{version}.manifest", "{version}.manifest.sig", "blobs/{sha256}".
#include <filesystem>
#include <map>
#include <string>

#include "core/manifest/manifest.hpp"
#include "tests/support/http_server.hpp"

namespace obryn::test {

// Path (relative, "/" between names) -> contents. The manifest lists them in this order.
using FileSet = std::map<std::string, std::string>;

Manifest manifest_of(const std::string& version, const FileSet& files);
// Every regular file below `folder`, by its relative path.
FileSet read_folder(const std::filesystem::path& folder);

class Publisher {
 public:
  explicit Publisher(LoopbackServer& server) : server_(server) {}

  // Builds, signs and serves one version; answers its manifest.
  Manifest publish(const std::string& version, const FileSet& files);
  Manifest publish_folder(const std::string& version, const std::filesystem::path& folder);

  // The signed pair as served.
  std::string manifest_bytes(const std::string& version) const { return bytes_.at(version); }
  std::string signature(const std::string& version) const { return sigs_.at(version); }

 private:
  LoopbackServer& server_;
  std::map<std::string, std::string> bytes_;
  std::map<std::string, std::string> sigs_;
};

struct KeyPair;
// The same signed pair and blobs written into a mirror folder instead of served, signed with
// `key`: what a static file server hands out as a mirror.
Manifest publish_to_folder(const KeyPair& key, const std::filesystem::path& mirror,
                           const std::string& version, const FileSet& files);

// Writes the files below `folder` (parents created).
void write_files(const std::filesystem::path& folder, const FileSet& files);

}  // namespace obryn::test
