/*
 * Checks the content-defined chunker against a plain byte-at-a-time copy of its cut rule. The rule
 * is a gear hash, no cut before 4096 bytes, a strict mask below 16384 bytes, a loose mask from
 * there on, and a forced cut at 65536. Helpers make deterministic data, feed it to chunker_update
 * in pieces of chosen sizes before chunker_finish, and build 64-byte windows whose hash is a
 * chosen value, so each mask edge can be hit exactly. The tests require that piece boundaries
 * never change the chunks, that an insertion disturbs only nearby chunks, and that finish leaves
 * the chunker ready for new input.
 */
#include "core/cdc/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace obryn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic test data: SplitMix64 outputs written little-endian.
Bytes pseudo_random(std::uint64_t seed, std::size_t n) {
  Bytes out(n);
  std::uint64_t s = seed;
  // Each pass makes one 64-bit word for 8 output bytes; the inner bound cuts the last word short,
  // so n = 4095 writes 511 full words and 7 bytes of the 512th.
  for (std::size_t i = 0; i < n; i += 8) {
    s += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Byte k takes bits 8k to 8k+7, lowest first, so the data is the same on any host.
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return out;
}

// The cut rule in its plainest form, one byte at a time, hashing each chunk whole.
std::vector<ChunkRef> reference_chunks(const Bytes& data) {
  std::vector<ChunkRef> out;
  std::uint64_t hash = 0;
  std::uint32_t len = 0;
  std::size_t start = 0;
  auto close = [&](std::size_t end) {
    // Hashes the finished chunk from start to end in one call, independent of any incremental
    // hashing the chunker does.
    Sha256Digest d = sha256(std::span(data.data() + start, end - start));
    std::uint64_t id = 0;
    std::memcpy(&id, d.data(), 8);  // the test machine is little-endian
    out.push_back({id, len});
    start = end;
    hash = 0;
    len = 0;
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    ++len;
    // Doubling shifts earlier bytes left, so a byte j places back adds GEAR << j; after 64 more
    // bytes its share has left the 64-bit value, and the hash depends only on the last 64 bytes.
    hash = hash * 2 + GEAR[data[i]];
    // The hash still takes in these bytes, but no cut is checked until the chunk has 4096 bytes,
    // so the shortest cut chunk is 4096 long.
    if (len < 4096) continue;
    // The strict mask lets through only hashes whose top 16 bits are zero; from 16384 bytes on,
    // the loose mask needs only the top 12 bits to be zero.
    const std::uint64_t mask = len < 16384 ? 0x0000FFFFFFFFFFFFULL : 0x000FFFFFFFFFFFFFULL;
    // The cut goes after byte i (end i + 1), so the byte that met the rule closes the current
    // chunk. At 65536 the chunk closes whatever the hash is.
    if (len >= 65536 || hash <= mask) close(i + 1);
  }
  // The leftover bytes become the last chunk even if shorter than 4096; empty input leaves len at
  // 0 and gives no chunks.
  if (len != 0) close(data.size());
  return out;
}

// Feeds data in pieces whose sizes cycle through `sizes`, clipping the last one to what remains:
// 10 bytes with {4} go in as 4, 4, 2. A plan {split, data.size()} means one piece of split bytes,
// then the rest.
std::vector<ChunkRef> chunk_in_pieces(const Bytes& data, const std::vector<std::size_t>& sizes) {
  Chunker chunker;
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < data.size(); ++k) {
    std::size_t n = std::min(sizes[k % sizes.size()], data.size() - pos);
    chunker_update(chunker, std::span(data.data() + pos, n));
    pos += n;
  }
  return chunker_finish(chunker);
}

// Keeps only each chunk's length, so boundaries can be compared without the ids.
std::vector<std::uint32_t> lengths(const std::vector<ChunkRef>& chunks) {
  std::vector<std::uint32_t> out;
  for (const auto& c : chunks) out.push_back(c.len);
  return out;
}

// 64 bytes whose gear hash, taken over exactly these bytes, equals `target`. Bit j of
// the hash is fixed by the lowest bit of the gear entry of the byte j places before
// the end, plus what the later bytes already put there, so the bytes are chosen from
// the end backwards.
Bytes window_with_hash(std::uint64_t target) {
  Bytes window(64);
  std::uint64_t sum = 0;
  // Bits are settled from the lowest up; sum holds what the bytes already chosen add, and their
  // carries can already have set bit j.
  for (int j = 0; j < 64; ++j) {
    const std::uint64_t want = (target >> j) & 1;
    const std::uint64_t have = (sum >> j) & 1;
    for (int b = 0; b < 256; ++b) {
      // Only the lowest bit of GEAR[b] lands on bit j, since the entry is shifted up by j; the
      // first byte value whose lowest bit gives the wanted result is taken.
      if (((GEAR[b] & 1) ^ have) == want) {
        window[63 - j] = static_cast<std::uint8_t>(b);
        // Shifting by j and wrapping at 64 bits is the same sum the gear hash forms over these 64
        // bytes.
        sum += GEAR[b] << j;
        break;
      }
    }
  }
  return window;
}

TEST(GearTable, EntriesComeFromSplitMix64SeededWithObrynUPD) {
  EXPECT_EQ(GEAR[0], 0x09A95BC463B8AF75ULL);
  EXPECT_EQ(GEAR[1], 0xC14864D8768EA0BEULL);
  EXPECT_EQ(GEAR[2], 0xBD8003749CC1141EULL);
  EXPECT_EQ(GEAR[255], 0xDF872B226555E470ULL);
}

TEST(ChunkId, IsTheFirstEightDigestBytesLittleEndian) {
  // SHA-256("abc") begins ba 78 16 bf 8f 01 cf ea.
  EXPECT_EQ(chunk_id(sha256(std::string_view("abc"))), 0xEACF018FBF1678BAULL);
  Chunker chunker;
  chunker_update(chunker, std::string_view("abc"));
  // Three bytes are below the minimum, so finish returns them as one chunk whose id is the same as
  // hashing them directly.
  EXPECT_EQ(chunker_finish(chunker), (std::vector<ChunkRef>{{0xEACF018FBF1678BAULL, 3}}));
}

TEST(Chunker, KnownBoundariesOnPseudoRandomData) {
  // Worked out independently of this code from the rule and the table.
  const Bytes data = pseudo_random(42, 1 << 20);
  const std::vector<std::uint32_t> expected = {
      25251, 19759, 15846, 10728, 17825, 4967,  20997, 16420, 16814, 17057, 26376, 15965,
      21431, 17626, 25366, 23828, 16638, 17145, 19781, 16113, 20764, 17724, 22218, 20654,
      17603, 17224, 32427, 4289,  7394,  17771, 27441, 17154, 26656, 17181, 7003,  19967,
      21658, 15647, 17495, 17897, 25629, 5708,  16579, 16565, 21475, 18554, 18168, 21864,
      19091, 37935, 27673, 22390, 19645, 18664, 7788,  11744, 7004};
  const auto chunks = chunk_bytes(data);
  EXPECT_EQ(lengths(chunks), expected);
  // Stops here if the count is off, before the ids of chunks 0 to 2 and the last are read.
  ASSERT_EQ(chunks.size(), expected.size());
  EXPECT_EQ(chunks[0].id, 0xF3BC3D29448B4829ULL);
  EXPECT_EQ(chunks[1].id, 0xB334E496065EFAF3ULL);
  EXPECT_EQ(chunks[2].id, 0xA76C9322BEB473C5ULL);
  EXPECT_EQ(chunks.back().id, 0xD5AE94ABEAB97C6DULL);
}

TEST(Chunker, EdgeShapes) {
  EXPECT_TRUE(chunk_bytes({}).empty());

  // One byte short of the minimum, so the whole input is the only chunk.
  const Bytes short_input = pseudo_random(7, 4095);
  EXPECT_EQ(chunk_bytes(short_input), (std::vector<ChunkRef>{{chunk_id(sha256(short_input)), 4095}}));

  // Zeros never bring the hash down to a mask, so only the maximum cuts.
  const Bytes zeros(3 * 65536 + 1000, 0);
  const auto chunks = chunk_bytes(zeros);
  // 3 * 65536 + 1000 = 197608 bytes: three forced cuts and a 1000-byte tail.
  EXPECT_EQ(lengths(chunks), (std::vector<std::uint32_t>{65536, 65536, 65536, 1000}));
  EXPECT_EQ(chunks[0].id, chunks[1].id);
  EXPECT_EQ(chunks[0].id, chunk_id(sha256(std::span(zeros.data(), 65536))));
  // The splits sit on both sides of 4032 (the minimum less the 64 bytes the hash sees at the first
  // check), the minimum, the mask switch and the maximum; each two-piece plan must give the same
  // chunks as one call.
  for (std::size_t split : {4031, 4032, 4095, 4096, 16383, 16384, 65534, 65535, 65536, 65537}) {
    SCOPED_TRACE(split);
    EXPECT_EQ(chunk_in_pieces(zeros, {split, zeros.size()}), chunks);
  }
}

// A hash equal to the mask cuts; one above it does not. Zeros around the window keep
// every other position from cutting.
TEST(Chunker, HashEqualToTheMaskCuts) {
  struct Row {
    const char* name;
    // Also the position where the cut lands when the row cuts.
    std::uint32_t window_end;  // chunk length at the window's last byte
    std::uint64_t hash;
    bool cuts;
  };
  // "before the minimum" uses hash 0, which meets any mask, to show that length alone blocks the
  // cut at 4095.
  const std::vector<Row> rows = {
      {"strict mask, first possible cut", 4096, 0x0000FFFFFFFFFFFFULL, true},
      {"strict mask, equal", 5000, 0x0000FFFFFFFFFFFFULL, true},
      {"strict mask, one above", 5000, 0x0001000000000000ULL, false},
      {"last strict position", 16383, 0x0000FFFFFFFFFFFFULL, true},
      {"loose hash before the switch", 16383, 0x000FFFFFFFFFFFFFULL, false},
      {"loose mask from the switch on", 16384, 0x000FFFFFFFFFFFFFULL, true},
      {"loose mask, equal", 30000, 0x000FFFFFFFFFFFFFULL, true},
      {"loose mask, one above", 30000, 0x0010000000000000ULL, false},
      {"before the minimum", 4095, 0, false},
      {"last position before the maximum", 65535, 0x000FFFFFFFFFFFFFULL, true},
  };
  // The zero tail after a cut never meets a mask and is under 65536, so it ends as one chunk;
  // without a cut, window_end 30000 gives 70000 bytes, expected as {65536, 4464}.
  constexpr std::uint32_t kTail = 40000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes data(row.window_end + kTail, 0);
    const Bytes window = window_with_hash(row.hash);
    // The window's last byte is the window_end-th byte of the chunk, and the zeros before it have
    // shifted out of the hash, so the hash there is exactly row.hash; window_end must be at least
    // 64.
    std::copy(window.begin(), window.end(), data.begin() + (row.window_end - 64));
    const std::uint32_t total = row.window_end + kTail;
    std::vector<std::uint32_t> expected;
    if (row.cuts) expected = {row.window_end, kTail};
    else if (total > 65536) expected = {65536, total - 65536};
    else expected = {total};
    EXPECT_EQ(lengths(reference_chunks(data)), expected);
    EXPECT_EQ(lengths(chunk_bytes(data)), expected);
    // Pieces that end right at the places where the rule changes.
    for (std::size_t split : {std::size_t{row.window_end} - 64, std::size_t{row.window_end} - 1,
                              std::size_t{row.window_end}, std::size_t{65534}, std::size_t{65535}}) {
      SCOPED_TRACE(split);
      EXPECT_EQ(lengths(chunk_in_pieces(data, {split, data.size()})), expected);
    }
  }
}

TEST(Chunker, PieceSizesDoNotChangeTheChunks) {
  const Bytes data = pseudo_random(9, 9 * 1024 * 1024 + 12345);
  const auto whole = chunk_bytes(data);
  EXPECT_EQ(whole, reference_chunks(data));
  const std::vector<std::vector<std::size_t>> plans = {
      {4 * 1024 * 1024}, {7}, {4095, 4097, 1, 65537}, {63, 64, 65}, {16383, 3, 100000},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(::testing::PrintToString(plan));
    EXPECT_EQ(chunk_in_pieces(data, plan), whole);
  }
  // One byte per call, on a 600000-byte prefix.
  const Bytes small(data.begin(), data.begin() + 600000);
  EXPECT_EQ(chunk_in_pieces(small, {1}), chunk_bytes(small));
}

TEST(Chunker, InsertionChangesOnlyNearbyChunks) {
  const Bytes original = pseudo_random(11, 4 * 1024 * 1024);
  Bytes edited = original;
  const Bytes inserted = pseudo_random(12, 777);
  // 777 bytes go in at the 2 MiB mark of a 4 MiB input.
  edited.insert(edited.begin() + 2 * 1024 * 1024, inserted.begin(), inserted.end());

  const auto before = chunk_bytes(original);
  const auto after = chunk_bytes(edited);
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Bounded by what the prefix has not taken, so no chunk counts as both prefix and suffix, even
  // when every chunk matches.
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t changed_before = before.size() - prefix - suffix;
  const std::size_t changed_after = after.size() - prefix - suffix;
  EXPECT_GE(changed_before, 1u);
  EXPECT_LE(changed_before, 2u);
  EXPECT_LE(changed_after, 3u);
  // The kept chunks sit on both sides of the insertion point.
  std::uint64_t prefix_bytes = 0;
  for (std::size_t i = 0; i < prefix; ++i) prefix_bytes += before[i].len;
  // The kept prefix must reach to within three maximum chunks (196608 bytes) of the insertion
  // point.
  EXPECT_GT(prefix_bytes, 2u * 1024 * 1024 - 3 * 65536);
  EXPECT_GT(suffix, before.size() / 2 - 4);
}

TEST(Chunker, MatchesTheReferenceOnRandomInputs) {
  // A fixed seed, so the sizes and data are the same on every run.
  std::mt19937_64 rng(20240611);
  // Sizes on both sides of 64, 4032, 4096, 16384 and 65536, plus 69632 (65536 + 4096) and a few
  // long inputs.
  std::vector<std::size_t> sizes = {1, 63, 64, 65, 4031, 4032, 4033, 4095, 4096, 4097, 16383, 16384, 16385,
                                    65535, 65536, 65537, 69632, 131072, 131073, 300000};
  for (int i = 0; i < 40; ++i) sizes.push_back(rng() % 700000);
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    Bytes data = pseudo_random(rng(), n);
    // Some inputs with long low-entropy runs, where the maximum rule and the loose
    // mask carry more of the cutting.
    if (n % 3 == 0) {
      for (std::size_t k = 0; k < n; ++k) {
        // Every other 5000-byte stretch keeps only each byte's lowest bit.
        if ((k / 5000) % 2 == 0) data[k] &= 0x01;
      }
    }
    const auto expected = reference_chunks(data);
    ASSERT_EQ(chunk_bytes(data), expected);
    ASSERT_EQ(chunk_in_pieces(data, {rng() % 20000 + 1, rng() % 70000 + 1}), expected);
    // Every chunk but the last must lie between the minimum and the maximum; the last can be
    // shorter.
    for (std::size_t c = 0; c + 1 < expected.size(); ++c) {
      EXPECT_GE(expected[c].len, 4096u);
      EXPECT_LE(expected[c].len, 65536u);
    }
  }
}

TEST(Chunker, FinishLeavesTheChunkerReadyForTheNextFile) {
  const Bytes a = pseudo_random(1, 100000);
  const Bytes b = pseudo_random(2, 50000);
  Chunker chunker;
  chunker_update(chunker, a);
  EXPECT_EQ(chunker_finish(chunker), chunk_bytes(a));
  // Chunks of b must match a fresh chunker, so nothing of a carries over; a finish with no input
  // between gives no chunks.
  chunker_update(chunker, b);
  EXPECT_EQ(chunker_finish(chunker), chunk_bytes(b));
  EXPECT_TRUE(chunker_finish(chunker).empty());
}

}  // namespace
}  // namespace obryn
