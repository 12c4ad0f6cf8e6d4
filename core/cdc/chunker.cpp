#include "core/cdc/chunker.hpp"

#include <algorithm>
#include <cstdint>

namespace obryn {
namespace {

// The gear hash doubles with every byte, so a byte leaves the 64-bit value 64 bytes
// later. No cut can come before kChunkMin bytes, hence the bytes before the last 64 of
// those cannot influence any cut and are not hashed at all.
constexpr std::uint32_t kWarmStart = kChunkMin - 64;

// One step of the scan: the hash two bytes on is 4 * hash + (2 * g1 + g2), so the
// loop-carried dependency is one instruction per two bytes instead of one per byte;
// the hash after the first of the two is checked on the side. Returns how many of
// the two bytes were consumed before a cut (0 when there was none).
inline int scan_pair(const std::uint8_t* p, std::uint64_t& h, std::uint64_t mask) {
  const std::uint64_t g1 = GEAR[p[0]];
  const std::uint64_t g2 = GEAR[p[1]];
  std::uint64_t pair = (g1 << 1) + g2;
  // Keeps the compiler from folding the step back into two dependent steps.
  asm("" : "+r"(pair));
  const std::uint64_t h1 = (h << 1) + g1;
  if (h1 <= mask) {
    h = h1;
    return 1;
  }
  h = (h << 2) + pair;
  return h <= mask ? 2 : 0;
}

// Scans from `p` to `end`, stopping after the first byte at which the hash falls to
// `mask` or below; `hash` is left as the hash after the last byte scanned, so the
// caller learns whether the scan stopped at a cut by comparing it with `mask`.
//
// Memory is requested a little ahead of the scan (the hardware's own prefetching
// falls behind here), and the SHA-256 pass over a chunk follows right after its scan,
// so it finds the bytes in cache.
inline const std::uint8_t* scan(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& hash,
                                std::uint64_t mask) {
  constexpr std::ptrdiff_t kPrefetchAhead = 1024;
  std::uint64_t h = hash;
  while (end - p >= 64) {
    // Past the end of the input this names no object; prefetching never faults.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead));
#pragma GCC unroll 32
    for (int k = 0; k < 64; k += 2) {
      if (int used = scan_pair(p + k, h, mask)) {
        hash = h;
        return p + k + used;
      }
    }
    p += 64;
  }
  while (end - p >= 2) {
    if (int used = scan_pair(p, h, mask)) {
      hash = h;
      return p + used;
    }
    p += 2;
  }
  if (p != end) h = (h << 1) + GEAR[*p++];
  hash = h;
  return p;
}

}  // namespace

void finish_chunk(Chunker& chunker) {
  chunker.chunks.push_back(ChunkRef{chunk_id(chunker.digest.finish()), chunker.len});
  chunker.hash = 0;
  chunker.len = 0;
}

void chunker_update(Chunker& chunker, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const std::uint8_t* p = begin;
  const std::uint8_t* run = begin;  // first byte of this piece not yet in `digest`
  std::uint64_t hash = chunker.hash;
  std::uint32_t len = chunker.len;

  while (p != end) {
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (len < kWarmStart) {
      const std::size_t step = std::min<std::size_t>(avail, kWarmStart - len);
      // The skipped bytes are hashed with SHA-256 at the next cut; fetching them now
      // keeps that pass from waiting on memory.
      for (std::size_t off = 0; off < step; off += 64) __builtin_prefetch(p + off);
      p += step;
      len += static_cast<std::uint32_t>(step);
      hash = 0;
      continue;
    }
    if (len < kChunkMin - 1) {
      // Warm-up: these bytes feed the hash that the first possible cut looks at.
      const std::size_t step = std::min<std::size_t>(avail, kChunkMin - 1 - len);
      for (const std::uint8_t* stop = p + step; p != stop; ++p) hash = (hash << 1) + GEAR[*p];
      len += static_cast<std::uint32_t>(step);
      continue;
    }
    // The next byte brings the chunk to `len + 1` >= kChunkMin: cuts are possible.
    bool cut;
    if (len < kChunkMax - 1) {
      const bool strict = len < kChunkMaskSwitch - 1;
      const std::uint32_t region_end = strict ? kChunkMaskSwitch - 1 : kChunkMax - 1;
      const std::size_t step = std::min<std::size_t>(avail, region_end - len);
      const std::uint64_t mask = strict ? kChunkMaskStrict : kChunkMaskLoose;
      // step >= 1 here, so `hash` belongs to the last byte scanned.
      const std::uint8_t* stop = scan(p, p + step, hash, mask);
      len += static_cast<std::uint32_t>(stop - p);
      cut = hash <= mask;
      p = stop;
    } else {
      // The byte that makes the chunk kChunkMax long ends it whatever the hash.
      hash = (hash << 1) + GEAR[*p++];
      ++len;
      cut = true;
    }
    if (cut) {
      chunker.digest.update(std::span<const std::uint8_t>(run, static_cast<std::size_t>(p - run)));
      run = p;
      chunker.len = len;
      finish_chunk(chunker);
      hash = 0;
      len = 0;
    }
  }
  chunker.digest.update(std::span<const std::uint8_t>(run, static_cast<std::size_t>(end - run)));
  chunker.hash = hash;
  chunker.len = len;
}

void chunker_update(Chunker& chunker, std::string_view bytes) {
  chunker_update(chunker, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<ChunkRef> chunker_finish(Chunker& chunker) {
  if (chunker.len != 0) finish_chunk(chunker);
  std::vector<ChunkRef> out = std::move(chunker.chunks);
  chunker.chunks.clear();
  chunker.hash = 0;
  chunker.len = 0;
  return out;
}

std::vector<ChunkRef> chunk_bytes(std::span<const std::uint8_t> bytes) {
  Chunker chunker;
  chunker_update(chunker, bytes);
  return chunker_finish(chunker);
}

}  // namespace obryn
