#pragma once
// The delta download: the installed copy of a file is cut into chunks; chunks the new version
// shares with it are copied, only the rest is fetched from the mirrors with range requests.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/fs/file_id.hpp"
#include "core/manifest/manifest.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/update_error.hpp"
#include "core/update/progress.hpp"
#include "core/update/rebuild_writer.hpp"
#include "core/update/swap.hpp"

namespace obryn {

// Fetched ranges separated by at most this much reusable data are fetched as one request.
inline constexpr std::uint64_t kJoinThreshold = 524288;

struct OldChunk {
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
};
// Chunk id -> its first occurrence in the old file.
using OldChunkMap = std::unordered_map<std::uint64_t, OldChunk>;

namespace chunk_op {
// Copy `len` bytes from offset `src` of the old file to offset `dst` of the new one.
struct Copy {
  std::uint32_t len = 0;
  std::uint64_t dst = 0;
  std::uint64_t src = 0;
  friend bool operator==(const Copy&, const Copy&) = default;
};
// Fetch bytes [start, end) of the new file from a mirror.
struct Fetch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
}  // namespace chunk_op
using ChunkOp = std::variant<chunk_op::Copy, chunk_op::Fetch>;

// The steps that write the new file in order, covering it without gaps.
std::vector<ChunkOp> plan_delta(std::span<const ChunkRef> chunks, const OldChunkMap& old, bool old_open);

// The map of a file's chunk list: each id with its first occurrence.
OldChunkMap old_chunk_map(std::span<const ChunkRef> chunks);

// The old-chunk map of an open file, read in 4 MiB pieces. `stop` is asked before each read;
// when it answers true the reading ends with operation_canceled.
std::expected<OldChunkMap, std::error_code> chunk_old_file(int fd, const std::function<bool()>& stop = {});

// An old file's chunks, made while the checking read it anyway.
struct ChunkedFile {
  OldChunkMap map;
  FileStamp stamp;
};

// Told, after each piece of a range's body is written, how many of its bytes the current
// attempt has received (a retry on the next mirror counts from 0 again).
using RangeArrival = std::function<void(std::uint64_t received)>;

// Bytes [start, end) of base + `path` from the first mirror that serves them as a 206 answer
// whose Content-Range is exactly that range, appended to `out`. A failed attempt is rewound
// (file and digest) before the next mirror is tried. Never reads more than the range: a
// longer answer fails the attempt.
std::expected<void, UpdateError> fetch_range(net::MirrorList& mirrors, std::string_view path,
                                             std::uint64_t start, std::uint64_t end, RebuildWriter& out,
                                             const RangeArrival& arrived = {});

using RangeFetch = std::function<std::expected<void, UpdateError>(net::MirrorList& mirrors, std::string_view path,
                                                                  std::uint64_t start, std::uint64_t end,
                                                                  RebuildWriter& out, const RangeArrival& arrived)>;

// What a delta download needs of its run. Several downloads may share one run at once.
struct DeltaContext {
  std::atomic<std::uint64_t>* reused = nullptr;  // the run's total of copied bytes
  // Set when another file of the run failed: the download stops as if cancelled.
  const std::atomic<bool>* stop = nullptr;
  // The old file's chunks from the checking; used only while the file is still that file.
  const ChunkedFile* chunked = nullptr;
  // How far the new file is written (`end`: every byte before it is in), with the list that
  // serves it: while a range's body arrives and after each fetched range. `end` may go back
  // when a mirror fails mid-range and the next one starts the range again.
  std::function<void(std::uint64_t end, const net::MirrorList& mirrors)> fetched;
  // How ranges are fetched; `fetch_range` when empty.
  RangeFetch fetch;
};

// Rebuilds the file into the temporary beside `place`, verifies it and swaps it in there.
// Every failure deletes the temporary. The old copy is read only as the regular file at
// `place` (never through a link); its cutting into chunks stops at a cancel. The writes, the
// flush and the swap go through `disk`.
std::expected<void, UpdateError> delta_download(Disk& disk, const GameDir& game, const PendingFile& pending,
                                                const Located& place, net::MirrorList& mirrors,
                                                const DeltaContext& context);

}  // namespace obryn
