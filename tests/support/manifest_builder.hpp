#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest/manifest.hpp"

namespace obryn::test {

// Writes binary update manifests for tests. Every field is written as given, and the
// optional overrides replace a length or count field with a value that need not match
// what follows, so a test can build a valid manifest and break exactly one thing.
struct RawChunk {
  std::uint32_t len = 0;
  std::uint64_t id = 0;
};

struct RawFile {
  std::string path = "data/file.bin";
  std::optional<std::uint16_t> path_len;  // written instead of path.size()
  std::uint64_t size = 0;
  std::array<std::uint8_t, 32> sha256{};
  std::vector<RawChunk> chunks;
  std::optional<std::uint32_t> chunk_count;  // written instead of chunks.size()
};

struct RawManifest {
  std::string magic = "OBUPD001";
  std::string version = "1.0.0";
  std::optional<std::uint32_t> version_len;  // written instead of version.size()
  std::vector<RawFile> files;
  std::optional<std::uint32_t> file_count;  // written instead of files.size()
  std::string trailing;                     // bytes after the last record
};

std::string write_manifest(const RawManifest& manifest);
// The exact bytes the makers' tool writes for `manifest`.
std::string write_manifest(const obryn::Manifest& manifest);

}  // namespace obryn::test
