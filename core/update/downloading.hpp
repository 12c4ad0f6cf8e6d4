#pragma once
// The downloading of an update run: every queued file rebuilt, verified and swapped in. The
// sources are tried in queue order on the calling thread (blob cache, then a LAN peer); the
// delta downloads from the mirrors run on a few threads at once, so one core's hashing and
// copying is not the limit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/net/mirror_list.hpp"
#include "core/update/delta.hpp"
#include "core/update/progress.hpp"
#include "core/update/run.hpp"
#include "core/update/swap.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

struct DownloadRequest {
  Disk& disk;  // where the rebuilt files are written, flushed and swapped in
  const GameDir& game;
  const std::vector<PendingFile>& queue;
  const std::vector<std::shared_ptr<const ChunkedFile>>& chunked;  // as long as `queue`
  const LanSource& lan;
  std::uint64_t start_count = 0;  // the mirror list's downloaded_bytes when the run began
  std::size_t threads = 1;
  const BeforeSources& before_sources;
};

struct DownloadTotals {
  std::uint64_t reused = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t from_lan = 0;
};

// `record` is the running record, set up for the phase by the caller and kept running here.
// A failure stops the files not yet begun and lets those under way stop; the error returned
// is that of the earliest file in the queue that failed. Files already swapped stay swapped.
std::expected<DownloadTotals, UpdateError> download_files(const DownloadRequest& request,
                                                          net::MirrorList& mirrors, ProgressRecord& record,
                                                          const ProgressFn& progress);

}  // namespace obryn
