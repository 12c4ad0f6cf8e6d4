#include "core/update/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/held_folders.hpp"
#include "core/update/checking.hpp"
#include "core/update/downloading.hpp"
#include "core/update/dropped_files.hpp"
#include "core/update/leftovers.hpp"
#include "core/update/pending_record.hpp"
#include "core/update/place.hpp"
#include "core/util/worker_pool.hpp"

namespace obryn {
namespace {

constexpr std::uint64_t kAdoptBySizeAbove = 8388607;
// Hashing is bound by the processor: one thread per CPU. Rebuilding also waits for the disk
// (every file is flushed before it is swapped in), so it has twice as many. Past this many,
// the disk is the limit.
constexpr std::size_t kMaxThreads = 8;

std::uint64_t downloaded_now(const net::MirrorList& mirrors) {
  return mirrors.downloaded_bytes ? mirrors.downloaded_bytes->load() : 0;
}

void report(const ProgressFn& progress, const ProgressRecord& record) {
  if (progress) progress(record);
}

std::expected<UpdateSummary, UpdateError> run_body(const GameDir& game, const InstallTarget& target,
                                                   net::MirrorList& mirrors, const Manifest& manifest,
                                                   const UpdateOptions& options, const ProgressFn& progress,
                                                   const LanSource& lan, Disk& disk,
                                                   const BeforeSources& before_sources) {
  // A record that cannot be read is no sign that nothing is installed: the run would write its
  // files over what the record lists and lose track of them.
  auto before = read_state_checked(game, target, disk);
  if (!before) return std::unexpected(unreadable_state(target, before.error()));
  // What a killed run left behind goes before this run writes anything of its own.
  remove_leftover_temporaries(game, target, manifest, *before, disk);
  if (!options.repair) (void)adopt_install(game, target, manifest, options.name);

  auto read_again = read_state_checked(game, target, disk);
  if (!read_again) return std::unexpected(unreadable_state(target, read_again.error()));
  const State old = std::move(*read_again);
  const std::size_t cpus = usable_cpus();

  const std::uint64_t start_count = downloaded_now(mirrors);
  ProgressRecord record;
  record.phase = "checking";
  record.mirror = net::current_mirror_host(mirrors);
  record.files_total = manifest.files.size();
  for (const auto& f : manifest.files) record.bytes_total += f.size;

  // One look-up per file in folders opened once, for the check and for the record.
  HeldFolders folders(game);
  const CheckRequest checking{game, folders, manifest, old, options.repair, std::min(cpus, kMaxThreads)};
  auto checked = check_files(checking, mirrors, record, progress);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const auto& queue = checked->queue;
  // Whatever cuts the run from here on, the record already names every file it may write.
  if (!queue.empty()) {
    if (auto written = write_state(game, target, pending_record(old, queue)); !written)
      return std::unexpected(std::move(written.error()));
  }

  UpdateSummary summary;
  summary.updated = queue.size();
  record.phase = "downloading";
  record.file.clear();  // each report names a file under way (download_files)
  record.files_done = 0;
  record.files_total = queue.size();
  record.bytes_done = 0;
  record.bytes_total = 0;
  for (const auto& p : queue) record.bytes_total += p.file.size;
  const DownloadRequest downloading{disk, game, queue, checked->chunked, lan, start_count, std::min(2 * cpus, kMaxThreads),
                                     before_sources};
  auto totals = download_files(downloading, mirrors, record, progress);
  if (!totals) return std::unexpected(std::move(totals.error()));
  summary.from_cache = totals->from_cache;
  summary.from_lan = totals->from_lan;
  const std::uint64_t reused = totals->reused;

  // Files the previous version installed and this one no longer lists go, unless the player
  // changed them.
  auto dropped = remove_dropped_files(game, old, manifest, disk);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  summary.removed = dropped->removed;
  summary.kept = std::move(dropped->kept);

  State fresh;
  fresh.version = manifest.version;
  fresh.channel = options.name;
  fresh.files.reserve(manifest.files.size());
  for (const auto& f : manifest.files) {
    // Through the folder, as the next run's checking looks: a file it cannot reach so is
    // recorded as missing.
    const auto st = folders.file_status(f.path);
    const auto meta = st ? size_mtime_of(*st) : std::nullopt;
    fresh.files.push_back(StateFile{f.path, meta ? meta->size : 0, meta ? meta->mtime : 0, hex_lower(f.sha256)});
  }
  if (auto written = write_state(game, target, fresh); !written) return std::unexpected(std::move(written.error()));

  prune_cache(game, options.cache_limit);

  if (auto kept = confirm_game_folder(game); !kept) return std::unexpected(std::move(kept.error()));
  summary.downloaded = downloaded_now(mirrors) - start_count;
  summary.reused = reused;
  record.phase = "done";
  record.file.clear();
  record.bytes_done = record.bytes_total;
  record.downloaded = summary.downloaded;
  record.reused = summary.reused;
  record.from_cache = summary.from_cache;
  report(progress, record);
  return summary;
}

}  // namespace

std::expected<UpdateSummary, UpdateError> run_update(const InstallTarget& target, net::MirrorList& mirrors,
                                                     const Manifest& manifest, const UpdateOptions& options,
                                                     const ProgressFn& progress, const LanSource& lan, Disk& disk,
                                                     const BeforeSources& before_sources) {
  // The one opening of the game folder by its path in a run.
  std::error_code made;
  std::filesystem::create_directories(target.game_folder, made);
  if (made) return std::unexpected(UpdateError::disk(target.game_folder, made));
  auto game = GameDir::open(target.game_folder);
  if (!game) return std::unexpected(UpdateError::disk(target.game_folder, game.error()));
  auto result = run_body(*game, target, mirrors, manifest, options, progress, lan, disk, before_sources);
  // A failed or cancelled run has still put old files into the cache; it must not outgrow
  // the user's limit because the run did not finish.
  if (!result) prune_cache(*game, options.cache_limit);
  return result;
}

bool adopt_install(const InstallTarget& target, const Manifest& manifest, std::string_view name) {
  auto game = GameDir::open(target.game_folder);
  if (!game) return false;
  return adopt_install(*game, target, manifest, name);
}

bool adopt_install(const GameDir& game_dir, const InstallTarget& target, const Manifest& manifest,
                   std::string_view name) {
  // Only a record known to be none is adopted over: one that cannot be read may list anything.
  auto recorded = read_state_checked(game_dir, target);
  if (!recorded || !recorded->files.empty() || manifest.files.empty()) return false;
  const GameDir* game = &game_dir;
  State adopted;
  adopted.version = manifest.version;
  adopted.channel = std::string(name);
  for (const auto& file : manifest.files) {
    // Only a regular file reached without a link can be the file; a link, a FIFO or a folder
    // at its place counts as missing and is never read.
    const auto st = game->file_status(file.path);
    const auto meta = st ? size_mtime_of(*st) : std::nullopt;
    if (!meta || meta->size != file.size) {
      if (file.size > kAdoptBySizeAbove) return false;
      continue;
    }
    if (file.size <= kAdoptBySizeAbove) {
      auto opened = game->open_file(file.path);
      if (!opened) continue;
      auto digest = sha256_file(opened->fd.release());
      if (!digest || digest->sha256 != file.sha256) continue;
    }
    adopted.files.push_back(StateFile{file.path, file.size, meta->mtime, hex_lower(file.sha256)});
  }
  if (adopted.files.empty()) return false;
  return static_cast<bool>(write_state(game_dir, target, adopted));
}

}  // namespace obryn
