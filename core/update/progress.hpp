#pragma once
// What an engine run reports while it works, and what it returns.
#include <cstdint>
#include <functional>
#include <string>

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

using ProgressFn = std::function<void(const ProgressRecord&)>;

// Told, as a file's bytes are copied or received, how many of them are written so far.
using CopyProgress = std::function<void(std::uint64_t written)>;

// The counters of one successful run.
struct UpdateSummary {
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t from_lan = 0;
  friend bool operator==(const UpdateSummary&, const UpdateSummary&) = default;
};

}  // namespace obryn
