#pragma once
// Stand-ins for the registry's clock and probes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/reach/reach_registry.hpp"

namespace obryn::test {

// Wall time set by the test; monotonic time and waiting are real.
class HandClock : public Clock {
 public:
  explicit HandClock(std::int64_t unix_secs) : secs_(unix_secs) {}
  void set(std::int64_t unix_secs) { secs_.store(unix_secs); }
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs_.load()));
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds length) const override {
    std::this_thread::sleep_for(length);
  }

 private:
  std::atomic<std::int64_t> secs_;
};

// Answers each base from a script (unknown bases fail with "unscripted"), records every call,
// and holds probes back while the gate is closed.
class ScriptedProbes {
 public:
  void answer(const std::string& base, std::optional<std::uint32_t> ms, std::string err = {}) {
    std::lock_guard lock(mutex_);
    script_[base] = Probe{base, ms, std::move(err)};
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` probes have started (held at the gate or not).
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }
  std::vector<std::pair<reach_slot, std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Probe probe(reach_slot slot, const std::string& base) {
    std::unique_lock lock(mutex_);
    calls_.emplace_back(slot, base);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    auto found = script_.find(base);
    if (found == script_.end()) return Probe{base, std::nullopt, "unscripted"};
    return found->second;
  }

  ReachProber prober() {
    return [this](reach_slot slot, const std::string& base) { return probe(slot, base); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::map<std::string, Probe> script_;
  std::vector<std::pair<reach_slot, std::string>> calls_;
};

}  // namespace obryn::test
