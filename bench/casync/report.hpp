#pragma once
// The figures of the rounds as a table, their medians, and whether the targets were met.
#include <cstdint>
#include <vector>

namespace obryn::bench {

struct Round {
  bool casync_first = false;
  double casync_s = 0, ours_s = 0;
  std::uint64_t casync_bytes = 0, ours_bytes = 0;
  std::uint64_t casync_requests = 0, ours_requests = 0;
  std::uint64_t casync_rss_kb = 0, ours_rss_kb = 0;
};

struct Targets {
  double max_ratio = 0.3;           // ours/casync wall time
  double max_rss_mb = 200;          // ours, in 10^6 bytes
};

// The targets for a run that may use `cpus` CPUs: on two or fewer the wall-time ratio may be
// higher, since only part of the engine's work can then overlap.
Targets targets_for(int cpus);

// Prints the table and the verdicts; true when every target was met.
bool print_report(const std::vector<Round>& rounds, int cpus);

}  // namespace obryn::bench
