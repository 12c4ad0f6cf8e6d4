#pragma once
// The launcher as players start it: no arguments, so no WebDriver and no GL compositor. The
// page cannot be looked into from outside on that path; instead the test build's frame probe
// (switched on here through its variable) has the launcher write the page's own figures once a
// second into its configuration folder, and the benchmark reads them from there.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_runner.hpp"

namespace obryn::bench {

// One second of the page as the probe saw it. Times are wall-clock milliseconds since the epoch.
struct ProbeRecord {
  double at = 0;        // end of the second
  double gap = 0;       // longest gap between two animation frames in it, ms
  int frames = 0;       // animation frames in it
  int progress = 0;     // progress events that reached the page in it
  double texts = 0;     // first frame that showed texts from the text table, or 0
  double play_x = -1;   // centre of the Play button in the page, CSS pixels
  double play_y = -1;
  bool play_install = false;  // Play offers the install
  bool play_enabled = false;
};

class PlayerRun {
 public:
  // Starts `program` with `home` as its private home (settings already placed there).
  static std::expected<PlayerRun, std::string> start(const std::string& program,
                                                     const std::filesystem::path& home);

  int pid() const { return process_.pid(); }
  // The program's output so far, for messages.
  std::string log() const;
  // Every record written so far.
  std::vector<ProbeRecord> records() const;
  // The first record at or after index `from` that satisfies `ready`, waiting up to `limit`.
  std::optional<std::size_t> wait_for(const std::function<bool(const ProbeRecord&)>& ready,
                                      std::chrono::seconds limit, std::size_t from = 0) const;
  // A left click at a point of the page (CSS pixels), through the X server as a player's would
  // be. Answers an error when the window is not found.
  std::expected<void, std::string> click(double page_x, double page_y) const;
  void stop() { process_.stop(); }

 private:
  PlayerRun(test::ChildProcess process, std::filesystem::path home)
      : process_(std::move(process)), home_(std::move(home)) {}

  test::ChildProcess process_;
  std::filesystem::path home_;
};

// Wall-clock milliseconds since the epoch.
double now_epoch_ms();

}  // namespace obryn::bench
