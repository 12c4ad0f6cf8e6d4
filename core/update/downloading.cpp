#include "core/update/downloading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "core/fs/game_dir.hpp"
#include "core/fs/pinned_path.hpp"
#include "core/update/blob_cache.hpp"
#include "core/update/place.hpp"
#include "core/util/worker_pool.hpp"

namespace obryn {
namespace {

std::uint64_t downloaded_now(const net::MirrorList& mirrors) {
  return mirrors.downloaded_bytes ? mirrors.downloaded_bytes->load() : 0;
}

// The LAN source: what a peer wrote is flushed and verified here before it may be swapped in.
// The peer's client takes a path: it is given one that reaches the file's folder through the
// descriptor the run holds.
std::expected<bool, UpdateError> try_lan(Disk& disk, const LanSource& lan, const GameDir& game,
                                         const PendingFile& pending, const Located& place,
                                         const net::MirrorList& mirrors, const CopyProgress& received) {
  if (!lan || pending.file.size < kLanMinSize) return false;
  if (!lan(pending, pinned_path(place.dir.get(), temp_name_for(place.name)), mirrors.cancel.get(), received)) {
    remove_temp(place);
    return false;
  }
  bool good = false;
  UniqueFd verified;
  if (auto opened = open_regular_at(place.dir.get(), temp_name_for(place.name), Links::refuse);
      opened && !disk.sync(opened->fd.get())) {
    verified = std::move(opened->fd);
    auto got = sha256_file(::fcntl(verified.get(), F_DUPFD_CLOEXEC, 0));  // closes the copy
    good = got && got->sha256 == pending.file.sha256 && got->size == pending.file.size;
  }
  if (!good) {
    remove_temp(place);
    return false;
  }
  auto swapped = swap_in(disk, game, pending, place, verified.get());
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return true;
}

// Whether `text` opens with `path` or one of its folders ("Obryn/sub: …", "Obryn/sub was moved…").
bool names_path_or_folder(const std::string& text, const std::string& path) {
  const std::string head = text.substr(0, text.find_first_of(": "));
  return !head.empty() && (head == path || path.starts_with(head + "/"));
}

enum class Source { Cache, Lan, Mirrors };

class Downloads {
 public:
  Downloads(const DownloadRequest& request, net::MirrorList& mirrors, ProgressRecord& record,
            const ProgressFn& progress)
      : request_(request), mirrors_(mirrors), record_(record), progress_(progress),
        partial_(request.queue.size(), 0), names_(request.queue.size()) {}

  std::expected<DownloadTotals, UpdateError> run() {
    const auto& queue = request_.queue;
    const std::size_t threads = std::min(request_.threads, queue.size());
    std::optional<WorkerPool> pool;
    if (threads > 1) {
      for (std::size_t w = 0; w < threads; ++w) worker_lists_.push_back(worker_list());
      pool.emplace(threads);
    }
    for (std::size_t i = 0; i < queue.size() && !stop_.load(); ++i) {
      const auto& pending = queue[i];
      started(i);
      // The file's folders are made or opened one real folder at a time, once: every source
      // then writes, renames and links in that folder, whatever its path leads to later.
      auto opened = open_place(request_.game, pending.file.path);
      if (!opened) {
        failed(i, std::move(opened.error()));
        break;
      }
      auto place = std::make_shared<const Located>(std::move(*opened));
      if (request_.before_sources) request_.before_sources(pending);
      auto whole = whole_file(i, pending, *place);
      if (!whole) {
        failed(i, std::move(whole.error()));
        break;
      }
      if (*whole) {
        if (!finished(i, *place, **whole)) break;
        continue;
      }
      if (!pool) {
        delta(i, *place, mirrors_, false);
        continue;
      }
      pool->wait_below(pool->size());
      if (stop_.load()) break;
      pool->submit([this, i, place](std::size_t worker) { delta(i, *place, worker_lists_[worker], true); });
    }
    pool.reset();  // the downloads under way finish or stop
    if (error_) return std::unexpected(std::move(error_->second));
    return DownloadTotals{reused_.load(), from_cache_, from_lan_};
  }

 private:
  // The sources that give a file whole, in their order: the blob cache, then a LAN peer.
  std::expected<std::optional<Source>, UpdateError> whole_file(std::size_t index, const PendingFile& pending,
                                                               const Located& place) {
    const CopyProgress copied = [this, index](std::uint64_t written) { advanced(index, written, current_host()); };
    auto cached = try_blob_cache(request_.disk, request_.game, pending, place, copied);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return Source::Cache;
    auto from_lan = try_lan(request_.disk, request_.lan, request_.game, pending, place, mirrors_, copied);
    if (!from_lan) return std::unexpected(std::move(from_lan.error()));
    if (*from_lan) return Source::Lan;
    return std::nullopt;
  }

  // A file placed in the folder the run opened counts only while that folder is still where
  // the game looks for it.
  bool finished(std::size_t index, const Located& place, Source source) {
    if (auto kept = confirm_place(request_.game, request_.queue[index].file.path, place); !kept) {
      failed(index, std::move(kept.error()));
      return false;
    }
    placed(index, source);
    return true;
  }

  void delta(std::size_t index, const Located& place, net::MirrorList& list, bool shared) {
    const PendingFile& pending = request_.queue[index];
    DeltaContext context;
    context.reused = &reused_;
    context.stop = &stop_;
    context.chunked = request_.chunked[index].get();
    context.fetched = [this, index](std::uint64_t end, const net::MirrorList& from) {
      advanced(index, end, net::current_mirror_host(from));
    };
    if (shared) {
      context.fetch = [this](net::MirrorList& mine, std::string_view path, std::uint64_t start, std::uint64_t end,
                             RebuildWriter& out, const RangeArrival& arrived) {
        return fetch_shared(mine, path, start, end, out, arrived);
      };
    }
    auto done = delta_download(request_.disk, request_.game, pending, place, list, context);
    if (done) {
      (void)finished(index, place, Source::Mirrors);
    } else {
      failed(index, std::move(done.error()));
    }
  }

  // A list of the job's mirrors for one thread: a client of its own; the counter, the cancel
  // flag and (through `fetch_shared`) what the job learnt about each mirror are the job's.
  net::MirrorList worker_list() {
    net::MirrorList list;
    list.urls = mirrors_.urls;
    list.failed = mirrors_.failed;
    list.agent = net::HttpClient(mirrors_.agent.settings());
    list.downloaded_bytes = mirrors_.downloaded_bytes;
    list.cancel = mirrors_.cancel;
    list.current = mirrors_.current;
    if (mirrors_.logger) {
      list.logger = [this](const std::string& line) {
        std::lock_guard lock(report_mutex_);
        mirrors_.logger(line);
      };
    }
    return list;
  }

  // One range through a thread's list, starting from the job's view of the mirrors and handing
  // back what this attempt changed in it, so that a failed mirror is passed over by every
  // thread afterwards.
  std::expected<void, UpdateError> fetch_shared(net::MirrorList& mine, std::string_view path, std::uint64_t start,
                                                std::uint64_t end, RebuildWriter& out, const RangeArrival& arrived) {
    // Until one range has come through, the job does not know which mirror serves: the
    // threads then fetch one at a time, so a dead first mirror is tried once, not once each.
    std::unique_lock probing(probe_mutex_, std::defer_lock);
    if (!proven_.load()) probing.lock();
    if (stop_.load()) return std::unexpected(UpdateError::cancelled());
    std::vector<bool> before;
    std::size_t current_before = 0;
    {
      std::lock_guard lock(mirror_mutex_);
      mirrors_.failed.resize(mirrors_.urls.size(), false);
      mine.failed = mirrors_.failed;
      mine.current = mirrors_.current;
      before = mine.failed;
      current_before = mine.current;
    }
    auto got = fetch_range(mine, path, start, end, out, arrived);
    if (got) proven_ = true;
    // Every failed range ends the job. Said before the next waiting thread takes its turn, so
    // that it does not go round the mirrors this one has just found failing and answer a
    // failure that has nothing new to say in place of the one that decided.
    else stop_ = true;
    std::lock_guard lock(mirror_mutex_);
    for (std::size_t k = 0; k < before.size() && k < mine.failed.size(); ++k)
      if (mine.failed[k] != before[k]) mirrors_.failed[k] = mine.failed[k];
    if (mine.current != current_before) mirrors_.current = mine.current;
    return got;
  }

  std::string current_host() {
    std::lock_guard lock(mirror_mutex_);
    return net::current_mirror_host(mirrors_);
  }

  // Hands `copy` on, naming the file whose bytes are arriving (ArrivingFiles), or `ending`,
  // the file this report ends, when no other is under way.
  void report(ProgressRecord& copy, std::optional<std::size_t> ending = std::nullopt) {
    const std::optional<std::size_t> named = names_.pick();
    if (named) {
      copy.file = request_.queue[*named].file.path;
    } else if (ending) {
      copy.file = request_.queue[*ending].file.path;
    }
    if (progress_ && progress_(copy)) names_.sent(named);
  }

  // Every record's bytes_done counts the files placed and what the files under way have
  // fetched so far, so the page's bar never runs backwards while files finish out of order.
  void started(std::size_t index) {
    std::lock_guard lock(report_mutex_);
    names_.begin(index, request_.queue[index].file.size);
    ProgressRecord copy = record_;
    copy.bytes_done += partial_sum_;
    report(copy);
  }

  // A file under way has its first `end` bytes written: reported as they come (the callback
  // throttles), so a file that takes minutes moves the bar and the count of downloaded bytes
  // all along. A file's count never goes back: when a source fails part way and the next one
  // starts over, the bar stands still until the new one has caught up.
  void advanced(std::size_t index, std::uint64_t end, std::string host) {
    std::lock_guard lock(report_mutex_);
    if (end > partial_[index]) {
      partial_sum_ += end - partial_[index];
      partial_[index] = end;
    }
    names_.arrived(index, end);
    ProgressRecord copy = record_;
    copy.bytes_done = record_.bytes_done + partial_sum_;
    copy.downloaded = downloaded_now(mirrors_) - request_.start_count;
    copy.reused = 0;
    copy.mirror = std::move(host);
    report(copy);
  }

  void placed(std::size_t index, Source source) {
    const std::uint64_t size = request_.queue[index].file.size;
    const std::string host = current_host();
    std::lock_guard lock(report_mutex_);
    partial_sum_ -= partial_[index];
    partial_[index] = 0;
    names_.end(index);
    ProgressRecord copy = record_;
    copy.bytes_done = record_.bytes_done + size + partial_sum_;
    copy.downloaded = downloaded_now(mirrors_) - request_.start_count;
    copy.reused = 0;
    copy.from_cache = from_cache_;
    copy.mirror = host;
    if (source == Source::Cache) from_cache_ += size;
    if (source == Source::Lan) from_lan_ += size;
    report(copy, index);

    record_.files_done += 1;
    record_.bytes_done += size;
    record_.downloaded = downloaded_now(mirrors_) - request_.start_count;
    record_.reused = reused_.load();
    record_.from_cache = from_cache_;
  }

  void failed(std::size_t index, UpdateError error) {
    // A disk failure says which file it met: the system's words alone ("Input/output error")
    // leave the player nothing to look at.
    const std::string& path = request_.queue[index].file.path;
    if (error.kind == UpdateError::Kind::Disk && !names_path_or_folder(error.text, path))
      error.text = path + ": " + error.text;
    std::lock_guard lock(report_mutex_);
    names_.end(index);
    const bool user_cancel = mirrors_.cancel && mirrors_.cancel->load();
    // A download that stopped because another file failed has nothing of its own to say.
    if (!(error == UpdateError::cancelled() && stop_.load() && !user_cancel)) {
      if (!error_ || index < error_->first) error_.emplace(index, std::move(error));
    }
    stop_ = true;
  }

  const DownloadRequest& request_;
  net::MirrorList& mirrors_;
  ProgressRecord& record_;
  const ProgressFn& progress_;

  std::mutex report_mutex_;  // the running record, the totals, the progress callback and the logger
  std::vector<std::uint64_t> partial_;
  std::uint64_t partial_sum_ = 0;
  ArrivingFiles names_;
  std::uint64_t from_cache_ = 0;
  std::uint64_t from_lan_ = 0;
  std::optional<std::pair<std::size_t, UpdateError>> error_;

  std::mutex mirror_mutex_;  // the job's `failed` and `current` while threads fetch
  std::vector<net::MirrorList> worker_lists_;
  std::mutex probe_mutex_;
  std::atomic<bool> proven_{false};

  std::atomic<std::uint64_t> reused_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace

std::expected<DownloadTotals, UpdateError> download_files(const DownloadRequest& request,
                                                          net::MirrorList& mirrors, ProgressRecord& record,
                                                          const ProgressFn& progress) {
  Downloads downloads(request, mirrors, record, progress);
  return downloads.run();
}

}  // namespace obryn
