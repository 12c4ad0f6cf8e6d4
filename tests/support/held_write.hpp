#pragma once
// Holds the first write or copy a FaultyDisk is asked for until the test lets it go, so that a
// test can look at the program while it is in the middle of writing a file (a copy of the
// player's file put back, say):
//
//   test::HeldWrite held(disk);
//   ... start the command ...
//   ASSERT_TRUE(held.wait_held());
//   ... look at the program ...
//   held.open();
//
// Destroying it opens it, so a test that stops early never leaves a writer waiting.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/faulty_disk.hpp"

namespace obryn::test {

class HeldWrite {
 public:
  explicit HeldWrite(FaultyDisk& disk) {
    disk.at_moment = [this](DiskMoment moment, const std::string&) {
      if (moment != DiskMoment::Write) return;
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    };
  }
  ~HeldWrite() { open(); }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  // Waits until a write is held; false when the ceiling passed first.
  bool wait_held(std::chrono::seconds ceiling = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, ceiling, [&] { return held_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

}  // namespace obryn::test
