#pragma once
// The launcher's processes as /proc shows them: start times, the process tree, memory.
#include <optional>
#include <string>
#include <vector>

namespace obryn::bench {

// The most the launcher's whole process tree may hold at rest, in MB.
inline constexpr double target_idle_mb = 250;

struct ProcInfo {
  int pid = 0;
  int ppid = 0;
  std::string name;
  unsigned long long start_ticks = 0;  // clock ticks since boot
};

std::optional<ProcInfo> read_proc(int pid);
// Wall-clock milliseconds at which a process started (clock-tick precision).
double start_epoch_ms(const ProcInfo& p);
// Proportional set size in kB, or 0 when the process is gone.
long pss_kb(int pid);
// The process and everything below it.
std::vector<ProcInfo> tree_of(int root);

}  // namespace obryn::bench
