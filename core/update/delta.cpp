/*
 * Rebuilds a changed file from its installed copy plus byte ranges fetched from mirrors.
 * plan_delta turns the new file's chunk list and an old-chunk map into in-order Copy and Fetch
 * steps; old_chunk_map and chunk_old_file build that map from a chunk list or by reading the old
 * file. delta_download takes the checking's map while the file's stamp still matches, otherwise
 * cuts the file itself, then runs the plan through a RebuildWriter, fetching ranges with
 * fetch_range or the context's own fetch. The result is flushed and its digest compared with the
 * manifest's before it is swapped in.
 */
#include "core/update/delta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "core/cdc/chunker.hpp"
#include "core/fs/game_dir.hpp"
#include "core/update/state.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

using chunk_op::Copy;
using chunk_op::Fetch;

constexpr std::size_t kChunkReadSize = 4u << 20;
// Neighbouring copies are read as one run, but never so long that a cancel waits for it.
constexpr std::uint64_t kMaxCopyRun = 64u << 20;

bool cancelled(const net::MirrorList& mirrors) { return mirrors.cancel && mirrors.cancel->load(); }

// The run's stop flag is set when another file failed, so chunking and the rebuild loop end alike
// for that and for a user cancel.
bool stopped(const net::MirrorList& mirrors, const DeltaContext& context) {
  return cancelled(mirrors) || (context.stop && context.stop->load());
}

// "bytes {first}-{last}/{total or *}" naming exactly the range asked for.
bool content_range_matches(std::string_view value, std::uint64_t first, std::uint64_t last) {
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == value.npos || slash == value.npos || slash < dash) return false;
  std::uint64_t a = 0, b = 0;
  auto ra = std::from_chars(value.data(), value.data() + dash, a);
  auto rb = std::from_chars(value.data() + dash + 1, value.data() + slash, b);
  // Each number must fill its whole field: "100x-199/…" leaves the pointer short of the dash and
  // is rejected.
  if (ra.ec != std::errc() || ra.ptr != value.data() + dash) return false;
  if (rb.ec != std::errc() || rb.ptr != value.data() + slash) return false;
  return a == first && b == last;
}

}  // namespace

// With old_open false every chunk misses, so the plan is a single Fetch over the whole file.
std::vector<ChunkOp> plan_delta(std::span<const ChunkRef> chunks, const OldChunkMap& old, bool old_open) {
  std::vector<ChunkOp> first;
  first.reserve(chunks.size());
  std::uint64_t dst = 0;
  for (const auto& chunk : chunks) {
    auto hit = old_open ? old.find(chunk.id) : old.end();
    // A hit with another length is treated as a miss, so a copy never takes the wrong number of
    // bytes.
    if (hit != old.end() && hit->second.len == chunk.len) {
      first.push_back(Copy{chunk.len, dst, hit->second.offset});
    } else if (!first.empty() && std::holds_alternative<Fetch>(first.back()) &&
               std::get<Fetch>(first.back()).end == dst) {
      // Missed chunks next to each other grow one Fetch: misses of 100 and 50 bytes at dst 0 give
      // Fetch{0, 150}.
      std::get<Fetch>(first.back()).end = dst + chunk.len;
    } else {
      first.push_back(Fetch{dst, dst + chunk.len});
    }
    dst += chunk.len;
  }

  std::vector<ChunkOp> out;
  out.reserve(first.size());
  // Second pass: a Fetch swallows the copies that follow it when they total at most kJoinThreshold
  // and another Fetch comes after. Fetch{0,100}, Copy of 4096, Fetch{4196,5000} becomes
  // Fetch{0,5000}; the swallowed copy's bytes then come from the mirror.
  for (std::size_t i = 0; i < first.size();) {
    if (std::holds_alternative<Copy>(first[i])) {
      out.push_back(first[i++]);
      continue;
    }
    const std::uint64_t start = std::get<Fetch>(first[i]).start;
    std::size_t current = i;
    for (;;) {
      std::size_t j = current + 1;
      std::uint64_t copied = 0;
      while (j < first.size() && std::holds_alternative<Copy>(first[j])) copied += std::get<Copy>(first[j++]).len;
      // Copies after the last Fetch are never swallowed: the outer loop resumes at current + 1 and
      // emits them as copies.
      if (j == current + 1 || j >= first.size() || copied > kJoinThreshold) break;
      current = j;  // first[j] is the next Fetch
    }
    out.push_back(Fetch{start, std::get<Fetch>(first[current]).end});
    i = current + 1;
  }
  return out;
}

std::expected<OldChunkMap, std::error_code> chunk_old_file(int fd, const std::function<bool()>& stop) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  // The buffer is sized from the file's length, up to the 4 MiB read size.
  std::vector<std::uint8_t> buffer(buffer_for(static_cast<std::uint64_t>(st.st_size), kChunkReadSize));
  Chunker chunker;
  for (;;) {
    if (stop && stop()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read cut short by a signal is retried; any other read error ends the chunking with that
    // error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    chunker_update(chunker, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return old_chunk_map(chunker_finish(chunker));
}

// Offsets are the running sum of lengths, and try_emplace keeps the first place of a repeated id:
// lengths 10, 20, 10 with ids X, Y, X give X at 0 and Y at 10.
OldChunkMap old_chunk_map(std::span<const ChunkRef> chunks) {
  OldChunkMap map;
  std::uint64_t offset = 0;
  map.reserve(chunks.size());
  for (const auto& c : chunks) {
    map.try_emplace(c.id, OldChunk{offset, c.len});
    offset += c.len;
  }
  return map;
}

std::expected<void, UpdateError> fetch_range(net::MirrorList& mirrors, std::string_view path,
                                             std::uint64_t start, std::uint64_t end, RebuildWriter& out,
                                             const RangeArrival& arrived) {
  RebuildWriter::Mark mark;
  // The mark is taken once; every attempt rewinds to it, so bytes a failed mirror wrote never stay
  // in the file or its digest.
  if (auto ec = out.mark(mark)) return std::unexpected(UpdateError::disk(ec));
  const std::uint64_t want = end - start;

  auto served = net::rotate_mirrors(mirrors, [&](const std::string& base) -> net::MirrorAttempt {
    // Our own disk, not the mirror: another mirror would meet the same disk.
    if (auto ec = out.rewind(mark)) return UpdateError::disk(ec);
    net::Request request;
    request.url = base;
    request.url += path;
    // HTTP ranges include their last byte, while `end` is exclusive, hence end - 1.
    request.range = net::ByteRange{start, end - 1};
    request.cancel = mirrors.cancel.get();

    std::uint64_t received = 0;
    std::string own;  // why we stopped the answer ourselves
    nlohmann::json own_facts = nlohmann::json::object();
    std::error_code disk_error;  // our own write failed: the run ends as a disk error
    net::HeadHandler on_head = [&](const net::ResponseHead& head) {
      // Anything but 206, such as a 200 carrying the whole file, is a miss for this mirror.
      if (head.status != 206) {
        own = "no range support (HTTP " + std::to_string(head.status) + ")";
        own_facts = {{"kind", "no_ranges"}, {"http", head.status}};
        return false;
      }
      auto range = head.header("Content-Range");
      if (!range || !content_range_matches(*range, start, end - 1)) {
        own = "range answer does not match the request (" + range.value_or("no Content-Range") + ")";
        return false;
      }
      return true;
    };
    net::DataHandler on_data = [&](std::string_view piece) {
      // A piece longer than what is still owed stops the answer before it is written, so nothing
      // past `end` reaches the file.
      if (piece.size() > want - received) {
        own = "long read " + std::to_string(received + piece.size()) + "/" + std::to_string(want);
        return false;
      }
      if (auto ec = out.write(piece)) {
        disk_error = ec;
        return false;
      }
      received += piece.size();
      if (mirrors.downloaded_bytes) mirrors.downloaded_bytes->fetch_add(piece.size());
      if (arrived) arrived(received);
      return true;
    };
    auto answer = mirrors.agent.stream(request, on_head, on_data);
    if (answer) {
      // The stream may finish without error yet short; that is a miss, not a success.
      if (received == want) return net::MirrorServed{};
      return net::MirrorMiss{"short read " + std::to_string(received) + "/" + std::to_string(want), true,
                             {{"kind", "network"}, {"net", "dropped"}}};
    }
    if (disk_error) return UpdateError::disk(disk_error);
    if (!own.empty()) return net::MirrorMiss{own, true, own_facts};
    const auto& error = answer.error();
    if (error.kind == net::HttpErrorKind::Cancelled) return net::MirrorMiss{"cancelled", false};
    return net::mirror_failure(error);
  });
  // A cancel reads as a cancel even when no mirror was left to try.
  if (!served && cancelled(mirrors)) return std::unexpected(UpdateError::cancelled());
  return served;
}

std::expected<void, UpdateError> delta_download(Disk& disk, const GameDir& game, const PendingFile& pending,
                                                const Located& place, net::MirrorList& mirrors,
                                                const DeltaContext& context) {
  const ManifestFile& file = pending.file;

  // The installed copy, when it is a regular file reached without a link, is the source of
  // reusable chunks; whatever else stands at its place is never read.
  UniqueFd old;
  struct stat st {};
  if (auto opened = open_regular_at(place.dir.get(), place.name, Links::refuse)) {
    old = std::move(opened->fd);
    st = opened->st;
  }
  OldChunkMap own_map;
  const OldChunkMap* map = &own_map;
  if (old) {
    // The checking's map is used only while the file's stamp is what it was when it was hashed;
    // otherwise the file is cut again here.
    if (context.chunked && context.chunked->stamp == stamp_of(st)) {
      map = &context.chunked->map;
    } else {
      auto chunked = chunk_old_file(old.get(), [&] { return stopped(mirrors, context); });
      // A stop during chunking comes back as operation_canceled and is reported as a cancel, not a
      // disk error.
      if (!chunked && chunked.error() == std::errc::operation_canceled)
        return std::unexpected(UpdateError::cancelled());
      if (!chunked) return std::unexpected(UpdateError::disk(chunked.error()));
      own_map = std::move(*chunked);
    }
  }
  const auto plan = plan_delta(file.chunks, *map, static_cast<bool>(old));
  const std::string request_path = "blobs/" + hex_lower(file.sha256);

  auto created = create_temp(place);
  if (!created) return std::unexpected(UpdateError::disk(created.error()));
  UniqueFd out = std::move(*created);

  auto fail = [&](UpdateError error) -> std::expected<void, UpdateError> {
    out.reset();
    remove_temp(place);
    return std::unexpected(std::move(error));
  };

  FileDigest built;
  {
    // The writer's scope ends before the flush, so its writes are all made before disk.sync runs.
    RebuildWriter writer(disk, out.get(), buffer_for(file.size));
    for (std::size_t i = 0; i < plan.size();) {
      if (stopped(mirrors, context)) return fail(UpdateError::cancelled());
      if (const auto* copy = std::get_if<Copy>(&plan[i])) {
        // Copies that follow each other in the old file too are read in one go.
        std::uint64_t src = copy->src, len = copy->len;
        // The length check comes before each addition, so a run may pass kMaxCopyRun by its last
        // copy: contiguous copies of 40 and 30 MiB are read as one 70 MiB run.
        for (++i; i < plan.size() && len < kMaxCopyRun; ++i) {
          const auto* next = std::get_if<Copy>(&plan[i]);
          if (next == nullptr || next->src != src + len) break;
          len += next->len;
        }
        bool short_source = false;
        // short_source means the old file ended before src + len.
        if (auto ec = writer.copy_from(old.get(), src, len, short_source))
          return fail(short_source ? UpdateError::disk("unexpected end of file") : UpdateError::disk(ec));
        if (context.reused) *context.reused += len;
        continue;
      }
      const auto& fetch = std::get<Fetch>(plan[i++]);
      // A range may take minutes on a slow mirror: the run hears of its bytes as they come.
      RangeArrival arrived;
      if (context.fetched) {
        // The callback is given the absolute position in the new file: the range's start plus what
        // this attempt has received.
        arrived = [&](std::uint64_t received) { context.fetched(fetch.start + received, mirrors); };
      }
      auto fetched = context.fetch ? context.fetch(mirrors, request_path, fetch.start, fetch.end, writer, arrived)
                                   : fetch_range(mirrors, request_path, fetch.start, fetch.end, writer, arrived);
      if (!fetched) return fail(std::move(fetched.error()));
      if (context.fetched) context.fetched(fetch.end, mirrors);
    }
    if (auto ec = writer.finish(built)) return fail(UpdateError::disk(ec));
  }
  // The temporary is flushed before it is checked and swapped in, and the old copy is closed only
  // after that flush.
  if (auto ec = disk.sync(out.get())) return fail(UpdateError::disk(ec));
  old.reset();

  // The rebuilt digest and size must equal the manifest's; on a mismatch the temporary is removed
  // and nothing is swapped.
  if (built.sha256 != file.sha256 || built.size != file.size)
    return fail(UpdateError::other(file.path + ": checksum mismatch after download"));
  return swap_in_with_fallback(disk, game, pending, place, out.get());
}

}  // namespace obryn
