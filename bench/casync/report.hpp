#pragma once
// The figures of the rounds as a table, their medians, and whether the targets were met.
#include <cstdint>
#include <vector>

namespace obryn::bench {

// One tool's figures in one round.
struct ToolFigures {
  double s = 0;  // wall time
  std::uint64_t bytes = 0, requests = 0, rss_kb = 0;
};

struct Round {
  bool casync_first = false;
  ToolFigures casync, ours;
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
