/*
 * Decodes the binary update manifest. It holds an 8-byte magic, a 4-byte version length and the
 * version text, and a 4-byte file count. Each file then has a 2-byte path length and its path, an
 * 8-byte size, a 32-byte SHA-256 and a 4-byte chunk count, followed by 12-byte chunk records. All
 * integers are little-endian. Cursor advances through the bytes, and read_manifest calls has()
 * before every read, so a read that would pass the end returns "manifest truncated" instead.
 */
#include "core/manifest/manifest.hpp"

#include "core/util/path_rule.hpp"

#include <algorithm>
#include <cstring>

#include "core/manifest/utf8.hpp"

namespace obryn {
namespace {

constexpr std::string_view kMagic = "OBUPD001";
constexpr std::size_t kMaxVersionLen = 64;
// The smallest file record: path length, empty path, size, digest, chunk count.
constexpr std::size_t kMinFileRecord = 2 + 8 + 32 + 4;
constexpr std::size_t kChunkRecord = 4 + 8;
// A forged count never makes the reader ask for room for more records than this at once.
constexpr std::size_t kMaxFileReserve = 100000;

// Reading position in the input; pos advances only after has() has confirmed the bytes are there.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  std::size_t remaining() const { return bytes.size() - pos; }
  // Taking a 64-bit count keeps a product such as chunk_count times 12 from being narrowed before
  // the comparison.
  bool has(std::uint64_t n) const { return n <= remaining(); }

  // Little-endian, no alignment; the caller has checked that the bytes are there.
  std::uint64_t le(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v |= std::uint64_t{bytes[pos + k]} << (8 * k);
    pos += width;
    return v;
  }
  std::string_view text(std::size_t n) {
    std::string_view v(reinterpret_cast<const char*>(bytes.data()) + pos, n);
    pos += n;
    return v;
  }
};

std::unexpected<std::string> truncated() { return std::unexpected<std::string>("manifest truncated"); }

}  // namespace

bool is_safe_version_text(std::string_view version) {
  // 1.2.3+b passes; 1..2, a lone dot and a/b fail.
  if (version == "." || version.find("..") != std::string_view::npos) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '+';
  });
}


namespace {

// The failure is the bare text; the public entry gives it its kind.
std::expected<Manifest, std::string> read_manifest(std::span<const std::uint8_t> bytes) {
  Cursor in{bytes};

  if (!in.has(8)) return truncated();
  if (in.text(8) != kMagic) return std::unexpected<std::string>("not an Obryn manifest");

  if (!in.has(4)) return truncated();
  const std::uint64_t version_len = in.le(4);
  if (version_len > kMaxVersionLen) return std::unexpected<std::string>("bad version");
  if (!in.has(version_len)) return truncated();
  Manifest manifest;
  manifest.version = std::string(in.text(version_len));
  // Checked as UTF-8 first, so a non-ASCII byte gets the decoder's precise message before the
  // character rule rejects it.
  if (auto err = utf8_error(manifest.version)) return std::unexpected(std::move(*err));
  // The version names files later (the manifests cache, the install state).
  if (!is_safe_version_text(manifest.version)) return std::unexpected<std::string>("bad version");

  if (!in.has(4)) return truncated();
  const std::uint64_t file_count = in.le(4);
  // A forged count cannot force a large allocation: with 4,000,000,000 files claimed and 460 bytes
  // left, min(count, 100000, 460 / 46) reserves only 10 slots.
  manifest.files.reserve(std::min<std::uint64_t>({file_count, kMaxFileReserve, in.remaining() / kMinFileRecord}));

  for (std::uint64_t f = 0; f < file_count; ++f) {
    ManifestFile file;

    if (!in.has(2)) return truncated();
    const std::size_t path_len = in.le(2);
    if (!in.has(path_len)) return truncated();
    file.path = std::string(in.text(path_len));
    if (auto err = utf8_error(file.path)) return std::unexpected(std::move(*err));
    if (!is_safe_relative_path(file.path)) {
      return std::unexpected("unsafe path in manifest: " + file.path);
    }

    if (!in.has(8 + 32)) return truncated();
    file.size = in.le(8);
    std::memcpy(file.sha256.data(), bytes.data() + in.pos, 32);
    in.pos += 32;

    if (!in.has(4)) return truncated();
    const std::uint64_t chunk_count = in.le(4);
    // The chunk records are confirmed present before resize, so the allocation never exceeds what
    // the input holds.
    if (!in.has(chunk_count * kChunkRecord)) return truncated();
    file.chunks.resize(chunk_count);
    for (ChunkRef& chunk : file.chunks) {
      // A 4-byte value fits uint32_t exactly, so the cast loses nothing.
      chunk.len = static_cast<std::uint32_t>(in.le(4));
      chunk.id = in.le(8);
    }

    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

}  // namespace

std::expected<Manifest, UpdateError> parse_manifest(std::span<const std::uint8_t> bytes) {
  auto manifest = read_manifest(bytes);
  if (!manifest) return std::unexpected(UpdateError::other(std::move(manifest.error())));
  return std::move(*manifest);
}

std::expected<Manifest, UpdateError> parse_manifest(std::string_view bytes) {
  return parse_manifest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace obryn
