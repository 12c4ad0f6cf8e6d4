/*
 * Serializes manifests byte by byte: magic, length-prefixed version, file count, then per file its
 * path, size, hash and chunk list, with any override written in place of the counted length.
 */
#include "tests/support/manifest_builder.hpp"

namespace obryn::test {
namespace {

void put_le(std::string& out, std::uint64_t v, int width) {
  // Little-endian, lowest byte first: v = 0x0102 with width 2 writes 02 01; bits above the width
  // are dropped.
  for (int k = 0; k < width; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

std::string write_manifest(const RawManifest& m) {
  std::string out = m.magic;
  put_le(out, m.version_len.value_or(static_cast<std::uint32_t>(m.version.size())), 4);
  out += m.version;
  put_le(out, m.file_count.value_or(static_cast<std::uint32_t>(m.files.size())), 4);
  for (const RawFile& f : m.files) {
    put_le(out, f.path_len.value_or(static_cast<std::uint16_t>(f.path.size())), 2);
    out += f.path;
    put_le(out, f.size, 8);
    out.append(reinterpret_cast<const char*>(f.sha256.data()), f.sha256.size());
    put_le(out, f.chunk_count.value_or(static_cast<std::uint32_t>(f.chunks.size())), 4);
    for (const RawChunk& c : f.chunks) {
      put_le(out, c.len, 4);
      put_le(out, c.id, 8);
    }
  }
  out += m.trailing;
  return out;
}

// Copies the parsed manifest into a raw one with the default magic, no overrides and no trailing
// bytes, so every length matches its data.
std::string write_manifest(const obryn::Manifest& manifest) {
  RawManifest raw;
  raw.version = manifest.version;
  for (const auto& f : manifest.files) {
    RawFile rf;
    rf.path = f.path;
    rf.size = f.size;
    rf.sha256 = f.sha256;
    for (const auto& c : f.chunks) rf.chunks.push_back({c.len, c.id});
    raw.files.push_back(std::move(rf));
  }
  return write_manifest(raw);
}

}  // namespace obryn::test
