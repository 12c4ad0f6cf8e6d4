#pragma once
// What an engine run reports while it works, and what it returns.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/update/aside_account.hpp"

namespace obryn {

// The payload of the `progress` event; the field order is the JSON key order.
struct ProgressRecord {
  std::string phase;  // "checking", "downloading", "done"
  std::string file;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
  std::uint64_t from_cache = 0;
  std::string mirror;
  friend bool operator==(const ProgressRecord&, const ProgressRecord&) = default;
};

// Compact JSON, keys in the order above.
std::string progress_json(const ProgressRecord& record);

// Answers whether the report went out: a callback that throttles drops some.
using ProgressFn = std::function<bool(const ProgressRecord&)>;

// Which of the files under way a download report names: the one whose bytes moved most since
// the last report that went out; when none moved, the one named last while it is still coming,
// else the one with most bytes still to come. A file that ended is never named again. Files are
// known by their place in the queue.
class ArrivingFiles {
 public:
  explicit ArrivingFiles(std::size_t files) : entries_(files) {}
  void begin(std::size_t index, std::uint64_t size);
  // The file's first `end` bytes are in; a count that goes back (a source starting over) moves
  // nothing until it passes what was in before.
  void arrived(std::size_t index, std::uint64_t end);
  void end(std::size_t index);
  // None when no file is under way.
  std::optional<std::size_t> pick() const;
  // A report naming `named` went out: what moves from now on counts for the next.
  void sent(std::optional<std::size_t> named);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t in = 0;
    std::uint64_t since = 0;  // bytes moved since the last report that went out
  };
  std::vector<Entry> entries_;
  std::vector<std::size_t> under_way_;
  std::optional<std::size_t> named_;
};

// Told, as a file's bytes are copied or received, how many of them are written so far.
using CopyProgress = std::function<void(std::uint64_t written)>;

// The counters of one successful run, and the player's files it kept.
struct UpdateSummary {
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t from_lan = 0;
  // The player's newer files the take-outs and the dropped paths left standing (each with where
  // the copy it had replaced went, "" where it replaced none), and the files a move aside left
  // where they were.
  std::vector<KeptAside> kept;
  std::vector<NotMoved> not_moved;
  friend bool operator==(const UpdateSummary&, const UpdateSummary&) = default;
  // A job's summary over several runs.
  UpdateSummary& operator+=(const UpdateSummary& run) {
    updated += run.updated;
    removed += run.removed;
    downloaded += run.downloaded;
    reused += run.reused;
    from_cache += run.from_cache;
    from_lan += run.from_lan;
    kept.insert(kept.end(), run.kept.begin(), run.kept.end());
    not_moved.insert(not_moved.end(), run.not_moved.begin(), run.not_moved.end());
    return *this;
  }
};

}  // namespace obryn
