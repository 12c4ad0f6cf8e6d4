/*
 * Implements the reachability registry's two fixed slots, each holding its bases, its sorted probe
 * records and its flags. schedule starts a pass on the task pool, guarded per slot by the running
 * flag and counted in passes_ so the destructor can wait for it. probe_round probes every base on
 * its own thread, sorts the results, stores them and tells the listener. order ranks candidate
 * lists from the stored records by base key, and mark_lost demotes a base and may schedule a new
 * pass.
 */
#include "app/reach/reach_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <thread>
#include <tuple>
#include <utility>

#include "core/util/threads.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/utf8.hpp"
#include "obryn/build_config.hpp"

namespace obryn {
namespace {

// An invalid slot ends the process instead of returning, so no caller ever gets a reference past
// the two slots.
[[noreturn]] void die(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

}  // namespace

net::ClientSettings reach_client_settings() {
  return net::ClientSettings{
      .connect_timeout = std::chrono::seconds(4),
      .read_timeout = std::chrono::milliseconds(0),
      .overall_timeout = std::chrono::seconds(8),
      .user_agent = "ObrynLauncher/" + std::string(build::launcher_version) + " reach",
      .max_redirects = 5,
  };
}

std::string reach_probe_url(reach_slot slot, std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += slot == kApiSlot ? "/ladder/api/c/msgs?room=all&after=0&limit=120" : "/launcher.json";
  return url;
}

std::string reach_cut_text(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  // Each step advances by the decoded sequence's length: for "héllo" with max 2, pos goes 0, 1, 3,
  // keeping "hé".
  for (std::size_t chars = 0; pos < text.size() && chars < max_chars; ++chars)
    pos += utf8::decode(text, pos).len;
  return std::string(text.substr(0, pos));
}

void reach_sort(std::vector<Probe>& records) {
  // A timed record sorts before an untimed one, and two untimed ones compare equal; stable_sort
  // keeps input order among equals, so [A none, B 50, C 20] becomes [C, B, A].
  std::stable_sort(records.begin(), records.end(), [](const Probe& a, const Probe& b) {
    if (a.ms && b.ms) return *a.ms < *b.ms;
    return a.ms.has_value() && !b.ms.has_value();
  });
}

ReachRegistry::ReachRegistry(ReachConfig config) : config_(std::move(config)) {
  // A config with a null clock or pool gets the defaults here, so later code never checks them.
  if (!config_.clock) config_.clock = system_clock();
  if (!config_.tasks) config_.tasks = std::make_shared<ThreadTaskPool>();
}

// Scheduled passes capture this, so waiting here keeps them from touching a destroyed registry.
ReachRegistry::~ReachRegistry() { wait_idle(); }

ReachRegistry::Slot& ReachRegistry::slot_at(reach_slot slot) {
  if (slot != kMirrorSlot && slot != kApiSlot) die("reachability: no such slot");
  return slots_[static_cast<std::size_t>(slot)];
}

const ReachRegistry::Slot& ReachRegistry::slot_at(reach_slot slot) const {
  if (slot != kMirrorSlot && slot != kApiSlot) die("reachability: no such slot");
  return slots_[static_cast<std::size_t>(slot)];
}

void ReachRegistry::seed(reach_slot slot, std::vector<Probe> records) {
  Slot& s = slot_at(slot);
  std::lock_guard lock(s.record_lock);
  // Seeding loses to real measurements and to earlier seeds: once a pass has completed or any
  // records exist, the cache is ignored.
  if (s.measured || !s.records.empty()) return;
  s.records = std::move(records);
}

void ReachRegistry::set_bases(reach_slot slot, std::vector<std::string> bases) {
  Slot& s = slot_at(slot);
  std::lock_guard lock(s.base_lock);
  s.bases = std::move(bases);
}

std::vector<std::string> ReachRegistry::bases(reach_slot slot) const {
  const Slot& s = slot_at(slot);
  std::lock_guard lock(s.base_lock);
  return s.bases;
}

ReachRecords ReachRegistry::records(reach_slot slot) const {
  const Slot& s = slot_at(slot);
  std::lock_guard lock(s.record_lock);
  return {s.records, s.measured};
}

void ReachRegistry::set_listener(ReachListener listener) {
  std::lock_guard lock(listener_lock_);
  listener_ = std::move(listener);
}

void ReachRegistry::schedule(reach_slot slot, std::uint64_t min_interval_secs) {
  Slot& s = slot_at(slot);
  // If the clock went back (now before last), since counts as 0. With last 100, now 120 and an
  // interval of 30, since is 20, so no pass starts.
  if (min_interval_secs != 0) {
    const std::uint64_t now = now_secs();
    const std::uint64_t last = s.last_start.load();
    const std::uint64_t since = now >= last ? now - last : 0;
    if (since < min_interval_secs) return;
  }
  // The running flag is taken only after the interval test, so a skipped call leaves it unchanged.
  if (s.running.exchange(true)) return;
  {
    std::lock_guard lock(passes_lock_);
    // The count rises before spawn, so wait_idle sees the pass even before its task starts.
    ++passes_;
  }
  config_.tasks->spawn([this, slot] { run_scheduled(slot); });
}

void ReachRegistry::run_scheduled(reach_slot slot) {
  Slot& s = slot_at(slot);
  try {
    // The bases are read once at the pass's start; a set_bases during the pass takes effect at the
    // next one.
    probe_round(slot, bases(slot));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reachability pass: %s\n", e.what());
    // Any exception that leaves probe_round is printed and ends the process.
    std::abort();
  }
  s.running.store(false);
  // The last touch of the registry: its destructor may run as soon as the count drops.
  std::lock_guard lock(passes_lock_);
  --passes_;
  passes_done_.notify_all();
}

void ReachRegistry::wait_idle() {
  std::unique_lock lock(passes_lock_);
  passes_done_.wait(lock, [&] { return passes_ == 0; });
}

std::vector<Probe> ReachRegistry::probe_round(reach_slot slot, const std::vector<std::string>& bases) {
  Slot& s = slot_at(slot);
  // Direct calls such as net_check_run also set last_start, so they delay loss-triggered passes
  // too.
  s.last_start.store(now_secs());

  std::vector<Probe> results(bases.size());
  std::vector<std::thread> probes;
  probes.reserve(bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // Each thread writes only its own results[i], and the join below makes those writes visible
    // before sorting; a throwing probe becomes an untimed record with its cut message.
    probes.push_back(start_thread_or_die([this, slot, &bases, &results, i] {
      try {
        results[i] = probe(slot, bases[i]);
      } catch (const std::exception& e) {
        results[i] = Probe{bases[i], std::nullopt, reach_cut_text(e.what())};
      }
    }));
  }
  for (auto& t : probes) t.join();
  reach_sort(results);

  {
    std::lock_guard lock(s.record_lock);
    // Records and measured change together under record_lock, so records() always sees both from
    // the same pass.
    s.records = results;
    s.measured = true;
  }
  {
    // The listener runs with listener_lock_ held, so set_listener waits until a running call
    // returns.
    std::lock_guard lock(listener_lock_);
    if (listener_) {
      try {
        listener_(slot, results);
      } catch (const std::exception&) {
        // Saving and telling the page are the listener's business; the records stand.
      }
    }
  }
  return results;
}

Probe ReachRegistry::probe(reach_slot slot, const std::string& base) const {
  if (config_.prober) return config_.prober(slot, base);
  return http_probe(slot, base);
}

Probe ReachRegistry::http_probe(reach_slot slot, const std::string& base) const {
  Probe result{base, std::nullopt, {}};
  // A fresh client per probe, built from the config's settings.
  net::HttpClient client(config_.probe_client);
  const auto started = config_.clock->steady_now();
  net::Request request;
  request.url = reach_probe_url(slot, base);
  // At most kReachBodyCap bytes of the body are read.
  auto answer = client.fetch_prefix(request, kReachBodyCap);
  if (!answer) {
    // The client leaves out user names and passwords; this keeps it so whatever the text.
    result.err = reach_cut_text(net::redact_userinfo_in_text(answer.error().text));
    return result;
  }
  // A body under kReachShortestAnswer bytes counts as a failure: ms stays empty, so order ranks
  // the base with the failed ones.
  if (answer->body.size() < kReachShortestAnswer) {
    result.err = "short answer (" + std::to_string(answer->body.size()) + " bytes)";
    return result;
  }
  // The time runs on the steady clock from before the request until after the body, and only full
  // answers get one.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        config_.clock->steady_now() - started)
                        .count();
  const auto ceiling = static_cast<long long>(std::numeric_limits<std::uint32_t>::max());
  // Clamped to 0 through UINT32_MAX, so a negative or huge duration still fits ms.
  result.ms = static_cast<std::uint32_t>(std::clamp<long long>(took, 0, ceiling));
  return result;
}

std::vector<std::string> ReachRegistry::order(reach_slot slot,
                                              const std::vector<std::string>& candidates) const {
  // (class, ms, position): 0 timed, 1 unknown, 2 failed or lost.
  std::vector<std::tuple<int, std::uint32_t, std::size_t>> keys;
  keys.reserve(candidates.size());
  {
    const Slot& s = slot_at(slot);
    std::lock_guard lock(s.record_lock);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Candidates match records by net::base_key, not by exact text.
      const std::string key = net::base_key(candidates[i]);
      auto found = std::find_if(s.records.begin(), s.records.end(),
                                [&](const Probe& p) { return net::base_key(p.base) == key; });
      if (found == s.records.end()) {
        keys.emplace_back(1, 0, i);
      } else if (found->ms) {
        keys.emplace_back(0, *found->ms, i);
      } else {
        keys.emplace_back(2, 0, i);
      }
    }
  }
  // Tuples sort by class, then ms, then position: A failed, B unknown, C 80 ms and D 30 ms give D,
  // C, B, A, and equal entries keep input order.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> ordered;
  ordered.reserve(candidates.size());
  for (const auto& k : keys) ordered.push_back(candidates[std::get<2>(k)]);
  return ordered;
}

void ReachRegistry::mark_lost(reach_slot slot, const std::string& base) {
  Slot& s = slot_at(slot);
  {
    std::lock_guard lock(s.record_lock);
    const std::string key = net::base_key(base);
    auto found = std::find_if(s.records.begin(), s.records.end(),
                              [&](const Probe& p) { return net::base_key(p.base) == key; });
    if (found != s.records.end()) {
      // Only a timed record is moved to the end as "lost"; an untimed one keeps its record, and
      // the early return also skips scheduling a new pass.
      if (!found->ms) return;
      std::string kept = std::move(found->base);
      s.records.erase(found);
      s.records.push_back(Probe{std::move(kept), std::nullopt, "lost"});
    } else {
      // An unmeasured base is appended as "lost", so order ranks it with the failed ones from now
      // on.
      s.records.push_back(Probe{base, std::nullopt, "lost"});
    }
  }
  schedule(slot, kReachLossInterval);
}

std::uint64_t ReachRegistry::now_secs() const {
  const auto since = config_.clock->now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

bool ReachRegistry::running(reach_slot slot) const { return slot_at(slot).running.load(); }

std::uint64_t ReachRegistry::last_start(reach_slot slot) const {
  return slot_at(slot).last_start.load();
}

}  // namespace obryn
