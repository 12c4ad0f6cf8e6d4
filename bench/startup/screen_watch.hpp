#pragma once
// Watches the whole X screen from a thread and keeps the moments its picture changed, so that
// the time a screen first appeared can be found after the fact.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace obryn::bench {

class ScreenWatch {
 public:
  struct Change {
    double at_ms;         // wall-clock milliseconds since the epoch
    std::uint64_t hash;   // of the screen's pixels from then on
  };

  // Starts grabbing the screen of $DISPLAY; nothing when it cannot be opened.
  static std::unique_ptr<ScreenWatch> start();
  ~ScreenWatch();

  // The screen's picture as it is now.
  std::uint64_t current();
  // When the screen last turned into the picture `hash`, if it was ever seen.
  std::optional<double> appeared(std::uint64_t hash);

 private:
  ScreenWatch() = default;
  void loop();
  std::uint64_t grab();

  void* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Change> changes_;
  double last_grab_ms_ = 0;
  std::thread thread_;
};

}  // namespace obryn::bench
