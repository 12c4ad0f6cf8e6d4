#include "core/update/checking.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/cdc/chunker.hpp"
#include "core/fs/game_dir.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/util/worker_pool.hpp"

namespace obryn {
namespace {

constexpr std::size_t kHashReadSize = 4u << 20;
constexpr std::uint64_t kHashReportEvery = 32u << 20;
// Chunk maps kept from the checking hold at most this many chunks in all (some 64 bytes
// each); a changed file past it is cut again when its download comes.
constexpr std::size_t kKeptChunkBudget = 1u << 20;

void report(const ProgressFn& progress, const ProgressRecord& record) {
  if (progress) progress(record);
}

struct Hashed {
  enum class Outcome { Pending, Hashed, Unreadable, Cancelled } outcome = Outcome::Pending;
  FileDigest digest;
  std::vector<std::uint64_t> marks;  // bytes read so far at each 32 MiB report
  std::shared_ptr<const ChunkedFile> chunked;
};

// What one file's hashing needs besides the file: the stop flags, the scratch buffer, and where
// marks and the result go.
struct HashJob {
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::vector<std::uint8_t>* buffer = nullptr;
  std::atomic<std::size_t>* chunk_budget = nullptr;  // null: do not cut
  std::function<void(std::uint64_t)> mark;
};

bool should_stop(const HashJob& job) {
  return (job.cancel && job.cancel->load()) || (job.stop && job.stop->load());
}

// The whole-file SHA-256: 4 MiB reads with the stop flags looked at before each, a mark every
// 32 MiB. With a chunk budget, the same reads also cut the file into chunks.
// Only a regular file reached without a link is read: anything else at the file's place (a
// FIFO, a device, a folder, a link) is never opened for reading and counts as unreadable, so
// the file is queued and the swap replaces the entry itself.
Hashed hash_file(const GameDir* game, std::string_view rel, const HashJob& job) {
  Hashed out;
  out.outcome = Hashed::Outcome::Unreadable;
  if (game == nullptr) return out;
  auto opened = game->open_file(rel);
  if (!opened) return out;
  const UniqueFd& fd = opened->fd;
  const struct stat& before = opened->st;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::optional<Chunker> chunker;
  if (job.chunk_budget && job.chunk_budget->load() > 0) chunker.emplace();
  auto& buffer = *job.buffer;
  if (buffer.size() != kHashReadSize) buffer.resize(kHashReadSize);
  Sha256 sha;
  std::uint64_t total = 0, since_report = 0;
  for (;;) {
    if (should_stop(job)) {
      out.outcome = Hashed::Outcome::Cancelled;
      return out;
    }
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return out;
    if (n == 0) break;
    const std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(n));
    sha.update(piece);
    if (chunker) chunker_update(*chunker, piece);
    total += static_cast<std::uint64_t>(n);
    since_report += static_cast<std::uint64_t>(n);
    if (since_report >= kHashReportEvery) {
      since_report = 0;
      if (job.mark) job.mark(total);
    }
  }
  out.outcome = Hashed::Outcome::Hashed;
  out.digest = FileDigest{sha.finish(), total};
  struct stat after {};
  if (chunker && ::fstat(fd.get(), &after) == 0 && stamp_of(after) == stamp_of(before)) {
    auto chunks = chunker_finish(*chunker);
    // Claimed from the budget before it is kept, so threads together never pass it.
    std::size_t left = job.chunk_budget->load();
    while (left >= chunks.size() && !job.chunk_budget->compare_exchange_weak(left, left - chunks.size())) {
    }
    if (left >= chunks.size())
      out.chunked = std::make_shared<ChunkedFile>(ChunkedFile{old_chunk_map(chunks), stamp_of(after)});
  }
  return out;
}

// The hashing of the files that must be read, ahead of the reports and on several threads.
class HashAhead {
 public:
  HashAhead(const GameDir* game, std::size_t files, std::size_t threads, const std::atomic<bool>* cancel)
      : game_(game), slots_(files), buffers_(threads), cancel_(cancel) {
    if (threads > 1) pool_.emplace(threads);
  }
  ~HashAhead() {
    stop_ = true;
    pool_.reset();  // joins before the slots and buffers go
  }

  bool ahead() const { return pool_.has_value(); }

  void start(std::size_t index, std::string_view rel, bool chunk) {
    pool_->submit([this, index, rel, chunk](std::size_t worker) {
      HashJob job = make_job(worker, chunk);
      job.mark = [this, index](std::uint64_t total) {
        {
          std::lock_guard lock(mutex_);
          slots_[index].marks.push_back(total);
        }
        changed_.notify_all();
      };
      Hashed result = hash_file(game_, rel, job);
      {
        std::lock_guard lock(mutex_);
        result.marks = std::move(slots_[index].marks);
        slots_[index] = std::move(result);
      }
      changed_.notify_all();
    });
  }

  // The file hashed on this thread, now (no pool).
  Hashed hash_here(std::string_view rel, bool chunk, const std::function<void(std::uint64_t)>& mark) {
    HashJob job = make_job(0, chunk);
    job.mark = mark;
    return hash_file(game_, rel, job);
  }

  // Waits for the file's result, handing each 32 MiB mark to `mark` as it arrives.
  Hashed wait(std::size_t index, const std::function<void(std::uint64_t)>& mark) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    for (;;) {
      auto& slot = slots_[index];
      while (seen < slot.marks.size()) {
        const std::uint64_t total = slot.marks[seen++];
        lock.unlock();
        mark(total);
        lock.lock();
      }
      if (slots_[index].outcome != Hashed::Outcome::Pending) break;
      changed_.wait(lock);
    }
    Hashed done = std::move(slots_[index]);
    slots_[index] = Hashed{};
    return done;
  }

 private:
  HashJob make_job(std::size_t worker, bool chunk) {
    HashJob job;
    job.cancel = cancel_;
    job.stop = &stop_;
    job.buffer = &buffers_[worker];
    job.chunk_budget = chunk ? &chunk_budget_ : nullptr;
    return job;
  }

  const GameDir* game_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Hashed> slots_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  const std::atomic<bool>* cancel_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> chunk_budget_{kKeptChunkBudget};
  std::optional<WorkerPool> pool_;  // last: its threads use everything above
};

}  // namespace

std::expected<CheckedFiles, UpdateError> check_files(const CheckRequest& request, const net::MirrorList& mirrors,
                                                     ProgressRecord& record, const ProgressFn& progress) {
  const auto& files = request.manifest.files;
  const std::atomic<bool>* cancel = mirrors.cancel.get();
  auto cancelled = [&] { return cancel && cancel->load(); };

  // Every file is reached through the folder itself, so a link at any piece of its path is
  // seen as such.
  const GameDir* game = &request.game;

  std::unordered_map<std::string_view, const StateFile*> recorded;
  recorded.reserve(request.old.files.size());
  for (const auto& f : request.old.files) recorded[f.path] = &f;  // a later record of a path counts

  // Which files the state vouches for (one metadata look-up each), and which must be read.
  // A file the state recorded with other contents than the manifest's is about to be rebuilt,
  // so the reads that hash it also cut it into chunks.
  struct Need {
    bool read = false;
    bool chunk = false;
    std::uint64_t counted = 0;
  };
  std::vector<Need> needs(files.size());
  std::size_t to_read = 0;
  const bool fast_path = !request.repair && !request.old.files.empty();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    auto hit = recorded.find(file.path);
    const StateFile* r = hit == recorded.end() ? nullptr : hit->second;
    const std::string sha = hex_lower(file.sha256);
    if (fast_path && r) {
      // A link or anything but a regular file at the place never vouches for the file, nor
      // does one below a linked folder: the update or repair that reads it would not find it
      // either. Nothing is read here.
      const auto st = request.folders.file_status(file.path);
      const auto meta = st ? size_mtime_of(*st) : std::nullopt;
      // The recorded size may differ from the manifest's: the launcher re-records the launch
      // configuration after editing its injected-library line, and that edited file is ours.
      if (meta && r->size == meta->size && r->mtime == meta->mtime && r->sha == sha) {
        needs[i].counted = r->size;
        continue;
      }
    }
    needs[i].read = true;
    needs[i].chunk = r && r->sha != sha;
    ++to_read;
  }

  HashAhead hashing(game, files.size(), std::min(request.threads, to_read), cancel);
  if (hashing.ahead()) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (needs[i].read) hashing.start(i, files[i].path, needs[i].chunk);
  }

  CheckedFiles out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (cancelled()) return std::unexpected(UpdateError::cancelled());
    record.file = file.path;
    report(progress, record);
    std::uint64_t counted = needs[i].counted;
    if (needs[i].read) {
      auto mark = [&](std::uint64_t total) {
        ProgressRecord copy = record;
        copy.bytes_done = record.bytes_done + std::min(file.size, total);
        report(progress, copy);
      };
      Hashed checked = hashing.ahead() ? hashing.wait(i, mark)
                                       : hashing.hash_here(file.path, needs[i].chunk, mark);
      switch (checked.outcome) {
        case Hashed::Outcome::Pending:
        case Hashed::Outcome::Cancelled:
          return std::unexpected(UpdateError::cancelled());
        case Hashed::Outcome::Hashed:
          if (checked.digest.sha256 == file.sha256 && checked.digest.size == file.size) {
            counted = checked.digest.size;
          } else {
            out.queue.push_back(PendingFile{file, checked.digest.sha256});
            out.chunked.push_back(std::move(checked.chunked));
            counted = file.size;
          }
          break;
        case Hashed::Outcome::Unreadable:
          out.queue.push_back(PendingFile{file, std::nullopt});
          out.chunked.push_back(nullptr);
          counted = file.size;
          break;
      }
    }
    record.files_done += 1;
    record.bytes_done += counted;
  }
  return out;
}

}  // namespace obryn
