#pragma once
// Measures how fast each server of the two interchangeable groups answers (the file mirrors,
// the community API bases) and orders every list of them that the program is about to try:
// measured servers by time, then unmeasured ones, then failed ones.
//
// The process's one registry lives in `ProcessState`; tests build their own.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/task_pool.hpp"
#include "app/settings/settings.hpp"
#include "core/net/http_client.hpp"
#include "core/util/clock.hpp"

namespace obryn {

// Which server list: 0 the file mirrors, 1 the community API bases. Nothing else is a slot.
using reach_slot = int;
inline constexpr reach_slot kMirrorSlot = 0;
inline constexpr reach_slot kApiSlot = 1;

// A probe reads at most this much; fewer than `kReachShortestAnswer` bytes is no real answer.
inline constexpr std::size_t kReachBodyCap = 256 * 1024;
inline constexpr std::size_t kReachShortestAnswer = 16 * 1024;
// A failure text keeps at most this many characters (not bytes).
inline constexpr std::size_t kReachErrChars = 120;
// A reported loss measures the slot again only when its last pass began this long ago.
inline constexpr std::uint64_t kReachLossInterval = 30;

// A slot's records and whether a pass of it has ever completed.
struct ReachRecords {
  std::vector<Probe> list;
  bool measured = false;
};

// Called after every pass with the slot and its sorted records.
using ReachListener = std::function<void(reach_slot slot, const std::vector<Probe>& records)>;
// One probe of one base; the real one speaks HTTP.
using ReachProber = std::function<Probe(reach_slot slot, const std::string& base)>;

// The probe's client: connect 4 s, 8 s for the whole request, 5 redirects, its own user agent.
net::ClientSettings reach_client_settings();

struct ReachConfig {
  net::ClientSettings probe_client = reach_client_settings();
  std::shared_ptr<const Clock> clock = system_clock();
  // Where scheduled passes run; the registry waits for its own passes when it goes.
  std::shared_ptr<TaskPool> tasks = std::make_shared<ThreadTaskPool>();
  ReachProber prober;  // empty: `ReachRegistry::http_probe`
};

// What a probe GETs: the base without its trailing "/", then the slot's path.
std::string reach_probe_url(reach_slot slot, std::string_view base);

// The first `max_chars` characters of a text; invalid bytes count as one character each.
std::string reach_cut_text(std::string_view text, std::size_t max_chars = kReachErrChars);

// Timed records first by time, then the rest; ties keep their order.
void reach_sort(std::vector<Probe>& records);

class ReachRegistry {
 public:
  explicit ReachRegistry(ReachConfig config = {});
  // Waits for the passes that `schedule` started.
  ~ReachRegistry();
  ReachRegistry(const ReachRegistry&) = delete;
  ReachRegistry& operator=(const ReachRegistry&) = delete;

  // Cached records, kept only while the slot was never measured and holds none.
  void seed(reach_slot slot, std::vector<Probe> records);
  void set_bases(reach_slot slot, std::vector<std::string> bases);
  std::vector<std::string> bases(reach_slot slot) const;
  ReachRecords records(reach_slot slot) const;
  // Replaces the one listener (an empty function removes it).
  void set_listener(ReachListener listener);

  // Starts a pass on the task pool unless one is running or the last one began less
  // than `min_interval_secs` ago (0: no such limit). Returns at once.
  void schedule(reach_slot slot, std::uint64_t min_interval_secs);
  // Measures `bases` now on this thread (one probe thread per base), stores the sorted
  // records, tells the listener and returns them. Ignores the running flag.
  std::vector<Probe> probe_round(reach_slot slot, const std::vector<std::string>& bases);
  // One probe (the injected prober, or `http_probe`).
  Probe probe(reach_slot slot, const std::string& base) const;
  Probe http_probe(reach_slot slot, const std::string& base) const;

  // The candidates, unchanged, in the order they should be tried.
  std::vector<std::string> order(reach_slot slot, const std::vector<std::string>& candidates) const;
  // `reach_mark_lost`: a base failed in real use. It goes behind every other record as "lost",
  // and the slot is measured again if its last pass began at least 30 s ago.
  void mark_lost(reach_slot slot, const std::string& base);

  // Unix seconds from the registry's clock; 0 before 1970.
  std::uint64_t now_secs() const;
  bool running(reach_slot slot) const;
  std::uint64_t last_start(reach_slot slot) const;
  // Waits until no pass started by `schedule` is left.
  void wait_idle();

 private:
  struct Slot {
    mutable std::mutex base_lock;
    std::vector<std::string> bases;
    mutable std::mutex record_lock;
    std::vector<Probe> records;
    bool measured = false;
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> last_start{0};
  };

  Slot& slot_at(reach_slot slot);
  const Slot& slot_at(reach_slot slot) const;
  void run_scheduled(reach_slot slot);

  ReachConfig config_;
  std::array<Slot, 2> slots_;
  std::mutex listener_lock_;
  ReachListener listener_;
  std::mutex passes_lock_;
  std::condition_variable passes_done_;
  std::size_t passes_ = 0;
};

}  // namespace obryn
