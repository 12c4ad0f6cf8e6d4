#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"

namespace obryn {

// The cut rule. The makers' manifest tool cuts with the same numbers; any difference
// means no chunk of an installed file is ever found again.
inline constexpr std::uint32_t kChunkMin = 4096;
inline constexpr std::uint32_t kChunkMaskSwitch = 16384;
inline constexpr std::uint32_t kChunkMax = 65536;
inline constexpr std::uint64_t kChunkMaskStrict = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t kChunkMaskLoose = (std::uint64_t{1} << 52) - 1;

// The gear table: the first 256 outputs of SplitMix64 seeded with "ObrynUPD" read
// big-endian. Computed by the compiler, so every thread sees it filled from the start.
constexpr std::array<std::uint64_t, 256> init_gear_table() {
  std::uint64_t state = 0;
  for (char c : std::string_view("ObrynUPD")) state = (state << 8) | static_cast<std::uint8_t>(c);
  std::array<std::uint64_t, 256> table{};
  for (auto& entry : table) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    entry = z ^ (z >> 31);
  }
  return table;
}

inline constexpr std::array<std::uint64_t, 256> GEAR = init_gear_table();

// A chunk's id: digest bytes 0..7 read little-endian (byte 0 is the least significant).
constexpr std::uint64_t chunk_id(const Sha256Digest& digest) {
  std::uint64_t id = 0;
  for (int k = 7; k >= 0; --k) id = (id << 8) | digest[static_cast<std::size_t>(k)];
  return id;
}

// One chunking pass over one file, fed in pieces of any size.
//
// `hash` equals the plain rolling gear hash whenever a cut can depend on it (the
// chunk holds at least 4,096 bytes); while a chunk is shorter than that, bytes that
// will have left the 64-bit window before the first possible cut are not hashed.
struct Chunker {
  std::uint64_t hash = 0;
  std::uint32_t len = 0;
  Sha256 digest;
  std::vector<ChunkRef> chunks;
};

void chunker_update(Chunker& chunker, std::span<const std::uint8_t> bytes);
void chunker_update(Chunker& chunker, std::string_view bytes);
// Closes the current chunk (its bytes must all be in `digest` already).
void finish_chunk(Chunker& chunker);
// Closes the last, possibly short chunk and hands out the list; the chunker is then
// empty and can start a new file.
std::vector<ChunkRef> chunker_finish(Chunker& chunker);

// The chunks of a whole buffer.
std::vector<ChunkRef> chunk_bytes(std::span<const std::uint8_t> bytes);

}  // namespace obryn
