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
#include "core/update/delta.hpp"

namespace obryn {
namespace {

constexpr std::size_t kHashReadSize = 4u << 20;
constexpr std::uint64_t kHashReportEvery = 32u << 20;
constexpr std::uint64_t kAdoptBySizeAbove = 8388607;

struct CheckResult {
  enum class Outcome { Hashed, Unreadable, Cancelled } outcome = Outcome::Unreadable;
  FileDigest digest;
};

bool is_cancelled(const net::MirrorList& mirrors) { return mirrors.cancel && mirrors.cancel->load(); }

std::uint64_t downloaded_now(const net::MirrorList& mirrors) {
  return mirrors.downloaded_bytes ? mirrors.downloaded_bytes->load() : 0;
}

void report(const ProgressFn& progress, const ProgressRecord& record) {
  if (progress) progress(record);
}

// The whole-file SHA-256 of the checking: 4 MiB reads, the cancel flag before each, and a
// report every 32 MiB so a long hash keeps the page moving.
CheckResult check_hash(const std::filesystem::path& local, std::uint64_t manifest_size,
                       const net::MirrorList& mirrors, const ProgressRecord& record, const ProgressFn& progress,
                       std::vector<std::uint8_t>& buffer) {
  CheckResult result;
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::uint64_t total = 0, since_report = 0;
  for (;;) {
    if (is_cancelled(mirrors)) {
      ::close(fd);
      result.outcome = CheckResult::Outcome::Cancelled;
      return result;
    }
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
    since_report += static_cast<std::uint64_t>(n);
    if (since_report >= kHashReportEvery) {
      since_report = 0;
      ProgressRecord copy = record;
      copy.bytes_done = record.bytes_done + std::min(manifest_size, total);
      report(progress, copy);
    }
  }
  ::close(fd);
  result.outcome = CheckResult::Outcome::Hashed;
  result.digest = FileDigest{sha.finish(), total};
  return result;
}

// The LAN source: what a peer wrote is flushed and verified here before it may be swapped in.
std::expected<bool, UpdateError> try_lan(const LanSource& lan, const std::filesystem::path& game,
                                         const PendingFile& pending, const std::filesystem::path& local,
                                         const std::filesystem::path& temp, const net::MirrorList& mirrors) {
  if (!lan || pending.file.size < kLanMinSize) return false;
  if (!lan(pending, temp, mirrors.cancel.get())) {
    ::unlink(temp.c_str());
    return false;
  }
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  bool good = false;
  if (fd >= 0 && !sync_fd(fd)) {
    auto got = sha256_file(fd);  // closes fd
    fd = -1;
    good = got && got->sha256 == pending.file.sha256 && got->size == pending.file.size;
  }
  if (fd >= 0) ::close(fd);
  if (!good) {
    ::unlink(temp.c_str());
    return false;
  }
  auto swapped = swap_in(game, pending, local, temp);
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return true;
}

std::expected<UpdateSummary, UpdateError> run_body(const InstallTarget& target, net::MirrorList& mirrors,
                                                   const Manifest& manifest, const UpdateOptions& options,
                                                   const ProgressFn& progress, const LanSource& lan) {
  const auto& game = target.game_folder;
  if (!options.repair) (void)adopt_install(target, manifest, options.name);

  const State old = read_state(target);
  std::unordered_map<std::string_view, const StateFile*> recorded;
  recorded.reserve(old.files.size());
  for (const auto& f : old.files) recorded[f.path] = &f;  // a later record of a path counts

  const std::uint64_t start_count = downloaded_now(mirrors);
  ProgressRecord record;
  record.phase = "checking";
  record.mirror = net::current_mirror_host(mirrors);
  record.files_total = manifest.files.size();
  for (const auto& f : manifest.files) record.bytes_total += f.size;

  std::vector<PendingFile> queue;
  std::vector<std::uint8_t> buffer;  // allocated on the first file that has to be read
  const bool fast_path = !options.repair && !old.files.empty();
  for (const auto& file : manifest.files) {
    if (is_cancelled(mirrors)) return std::unexpected(UpdateError::cancelled());
    record.file = file.path;
    report(progress, record);

    const auto local = local_path(game, file.path);
    const auto meta = file_size_mtime(local);
    std::uint64_t counted = 0;
    bool up_to_date = false;
    if (fast_path && meta) {
      auto hit = recorded.find(file.path);
      if (hit != recorded.end()) {
        const StateFile& r = *hit->second;
        // The recorded size may differ from the manifest's: the launcher re-records the launch
        // configuration after editing its injected-library line, and that edited file is ours.
        if (r.size == meta->size && r.mtime == meta->mtime && r.sha == hex_lower(file.sha256)) {
          up_to_date = true;
          counted = r.size;
        }
      }
    }
    if (!up_to_date) {
      if (buffer.empty()) buffer.resize(kHashReadSize);
      auto checked = check_hash(local, file.size, mirrors, record, progress, buffer);
      switch (checked.outcome) {
        case CheckResult::Outcome::Cancelled:
          return std::unexpected(UpdateError::cancelled());
        case CheckResult::Outcome::Hashed:
          if (checked.digest.sha256 == file.sha256 && checked.digest.size == file.size) {
            up_to_date = true;
            counted = checked.digest.size;
          } else {
            queue.push_back(PendingFile{file, checked.digest.sha256});
            counted = file.size;
          }
          break;
        case CheckResult::Outcome::Unreadable:
          queue.push_back(PendingFile{file, std::nullopt});
          counted = file.size;
          break;
      }
    }
    record.files_done += 1;
    record.bytes_done += counted;
  }
  buffer = {};

  UpdateSummary summary;
  summary.updated = queue.size();
  std::uint64_t reused = 0;
  record.phase = "downloading";
  record.files_done = 0;
  record.files_total = queue.size();
  record.bytes_done = 0;
  record.bytes_total = 0;
  for (const auto& p : queue) record.bytes_total += p.file.size;
  auto root = GameDir::open(game);
  if (!root) return std::unexpected(disk_error(root.error()));
  for (const auto& pending : queue) {
    record.file = pending.file.path;
    report(progress, record);

    const auto local = local_path(game, pending.file.path);
    // The file's folders are made or opened one real folder at a time: a folder replaced by a
    // link to somewhere else fails the run here instead of receiving our writes.
    if (auto at = root->locate(pending.file.path, true); !at) return std::unexpected(disk_error(at.error()));
    const auto temp = temp_path_for(local);
    const std::uint64_t cache_before = summary.from_cache;

    auto cached = try_blob_cache(game, pending, local, temp);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) {
      summary.from_cache += pending.file.size;
    } else {
      auto from_lan = try_lan(lan, game, pending, local, temp, mirrors);
      if (!from_lan) return std::unexpected(std::move(from_lan.error()));
      if (*from_lan) {
        summary.from_lan += pending.file.size;
      } else {
        DeltaContext context{&record, start_count, &reused, &progress};
        if (auto done = delta_download(game, pending, local, temp, mirrors, context); !done)
          return std::unexpected(std::move(done.error()));
      }
    }

    ProgressRecord placed = record;
    placed.bytes_done = record.bytes_done + pending.file.size;
    placed.downloaded = downloaded_now(mirrors) - start_count;
    placed.reused = 0;
    placed.from_cache = cache_before;
    placed.mirror = net::current_mirror_host(mirrors);
    report(progress, placed);

    record.files_done += 1;
    record.bytes_done += pending.file.size;
    record.downloaded = downloaded_now(mirrors) - start_count;
    record.reused = reused;
    record.from_cache = summary.from_cache;
  }

  // Files the previous version installed and this one no longer lists go to the blob cache.
  std::unordered_set<std::string_view> listed;
  listed.reserve(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  for (const auto& f : old.files) {
    if (listed.contains(f.path)) continue;
    // Never through a linked folder: what it holds is not part of this install.
    auto at = root->locate(f.path, false);
    if (!at || !is_regular_file_at(at->dir.get(), at->name)) continue;
    store_blob(game, local_path(game, f.path), std::nullopt);
    if (!unlink_at(at->dir.get(), at->name)) summary.removed += 1;
  }

  State fresh;
  fresh.version = manifest.version;
  fresh.channel = options.name;
  fresh.files.reserve(manifest.files.size());
  for (const auto& f : manifest.files) {
    auto meta = file_size_mtime(local_path(game, f.path));
    fresh.files.push_back(StateFile{f.path, meta ? meta->size : 0, meta ? meta->mtime : 0, hex_lower(f.sha256)});
  }
  if (auto written = write_state(target, fresh); !written) return std::unexpected(std::move(written.error()));

  prune_cache(game, options.cache_limit);

  summary.downloaded = downloaded_now(mirrors) - start_count;
  summary.reused = reused;
  record.phase = "done";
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
                                                     const ProgressFn& progress, const LanSource& lan) {
  auto result = run_body(target, mirrors, manifest, options, progress, lan);
  // A failed or cancelled run has still put old files into the cache; it must not outgrow
  // the user's limit because the run did not finish.
  if (!result) prune_cache(target.game_folder, options.cache_limit);
  return result;
}

bool adopt_install(const InstallTarget& target, const Manifest& manifest, std::string_view name) {
  if (!read_state(target).files.empty() || manifest.files.empty()) return false;
  State adopted;
  adopted.version = manifest.version;
  adopted.channel = std::string(name);
  for (const auto& file : manifest.files) {
    const auto local = local_path(target.game_folder, file.path);
    const auto meta = file_size_mtime(local);
    if (!meta || meta->size != file.size) {
      if (file.size > kAdoptBySizeAbove) return false;
      continue;
    }
    if (file.size <= kAdoptBySizeAbove) {
      auto digest = sha256_file(local);
      if (!digest || digest->sha256 != file.sha256) continue;
    }
    adopted.files.push_back(StateFile{file.path, file.size, meta->mtime, hex_lower(file.sha256)});
  }
  if (adopted.files.empty()) return false;
  return static_cast<bool>(write_state(target, adopted));
}

}  // namespace obryn
