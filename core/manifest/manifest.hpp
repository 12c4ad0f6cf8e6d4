#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// One content-defined chunk of a file: the id is the first 8 bytes of the chunk's
// SHA-256 read little-endian.
struct ChunkRef {
  std::uint64_t id = 0;
  std::uint32_t len = 0;
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

struct ManifestFile {
  std::string path;  // relative to the game folder, "/" between names
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  std::vector<ChunkRef> chunks;  // in file order, covering the file from first to last byte
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
  std::string version;  // at most 64 bytes
  std::vector<ManifestFile> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads a binary update manifest held whole in memory. The error's text is the one shown to
// the user. Bytes after the last file record are ignored.
std::expected<Manifest, UpdateError> parse_manifest(std::span<const std::uint8_t> bytes);
std::expected<Manifest, UpdateError> parse_manifest(std::string_view bytes);

// Whether a version text can be used as a file-name stem: only ASCII letters, digits
// and ". _ - +", not "." alone and no "..". The empty text passes (callers that need a
// name refuse it themselves).
bool is_safe_version_text(std::string_view version);


}  // namespace obryn
