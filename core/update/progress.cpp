/*
 * Turns a progress record into JSON and tracks, per queued file, its size, its bytes in and its
 * bytes moved since the last report that went out. begin and arrived feed the counts, pick chooses
 * the file a report names, sent resets the per-report counts and end drops a file from the choice.
 */
#include "core/update/progress.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace obryn {

std::string progress_json(const ProgressRecord& r) {
  nlohmann::ordered_json j;
  j["phase"] = r.phase;
  j["file"] = r.file;
  j["files_done"] = r.files_done;
  j["files_total"] = r.files_total;
  j["bytes_done"] = r.bytes_done;
  j["bytes_total"] = r.bytes_total;
  j["downloaded"] = r.downloaded;
  j["reused"] = r.reused;
  j["from_cache"] = r.from_cache;
  j["mirror"] = r.mirror;
  // Invalid UTF-8 in a file or mirror name is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void ArrivingFiles::begin(std::size_t index, std::uint64_t size) {
  entries_[index] = Entry{size, 0, 0};
  if (std::find(under_way_.begin(), under_way_.end(), index) == under_way_.end()) under_way_.push_back(index);
}

void ArrivingFiles::arrived(std::size_t index, std::uint64_t end) {
  Entry& e = entries_[index];
  // With 500 in, a restart reporting 200 and then 400 moves nothing; a later 700 adds 200 to
  // `since`.
  if (end <= e.in) return;
  e.since += end - e.in;
  e.in = end;
}

void ArrivingFiles::end(std::size_t index) {
  std::erase(under_way_, index);
  if (named_ == index) named_.reset();
}

std::optional<std::size_t> ArrivingFiles::pick() const {
  if (under_way_.empty()) return std::nullopt;
  std::optional<std::size_t> most;
  for (std::size_t i : under_way_)
    if (entries_[i].since > 0 && (!most || entries_[i].since > entries_[*most].since)) most = i;
  if (most) return most;
  if (named_) return named_;
  auto to_come = [this](std::size_t i) { return entries_[i].size - std::min(entries_[i].size, entries_[i].in); };
  // Sizes 100 and 300 with 90 and 50 in leave 10 and 250 to come, so the second is picked; the min
  // keeps `in` above `size` from wrapping.
  return *std::max_element(under_way_.begin(), under_way_.end(),
                           [&](std::size_t a, std::size_t b) { return to_come(a) < to_come(b); });
}

void ArrivingFiles::sent(std::optional<std::size_t> named) {
  for (std::size_t i : under_way_) entries_[i].since = 0;
  // A file that ended before the report is not remembered, so it cannot come back through
  // `named_`.
  named_ = named && std::find(under_way_.begin(), under_way_.end(), *named) != under_way_.end() ? named : std::nullopt;
}

}  // namespace obryn
