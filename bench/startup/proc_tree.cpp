/*
 * Reads Linux /proc to describe the launcher's processes. read_proc parses one stat line into pid,
 * parent and start ticks. tree_of snapshots every process once and walks parent links down from a
 * root. start_epoch_ms turns start ticks into wall-clock time, and pss_kb reads the proportional
 * set size from smaps_rollup.
 */
#include "bench/startup/proc_tree.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace obryn::bench {

namespace fs = std::filesystem;

namespace {

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only numeric entries are processes; one that exits before its stat is read is dropped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto p = read_proc(std::atoi(name.c_str()))) out.push_back(*p);
  }
  return out;
}

}  // namespace

std::optional<ProcInfo> read_proc(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name is in brackets and may hold spaces; the fields after it are plain.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcInfo p;
  p.pid = pid;
  p.name = line.substr(open + 1, close - open - 1);
  // Skipping ") " makes f[0] the state (field 3), f[1] the ppid and f[19] the start time.
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> f;
  std::string field;
  while (rest >> field) f.push_back(field);
  // Fields from 3 on: state(3) ppid(4) ... starttime(22).
  if (f.size() < 20) return std::nullopt;
  p.ppid = std::atoi(f[1].c_str());
  p.start_ticks = std::strtoull(f[19].c_str(), nullptr, 10);
  return p;
}

double start_epoch_ms(const ProcInfo& p) {
  timespec boot{}, real{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &real);
  const double boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
  const double real_ms = real.tv_sec * 1e3 + real.tv_nsec / 1e6;
  // Example: 950 ticks at 100 ticks a second is 9500 ms after boot. With 12000 ms since boot now,
  // the process started 2500 ms before the current wall time.
  const double started_ms = static_cast<double>(p.start_ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return real_ms - (boot_ms - started_ms);
}

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  // Every line whose key is not Pss: is skipped whole. A missing file or a missing Pss line gives
  // 0.
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

std::vector<ProcInfo> tree_of(int root) {
  const auto procs = all_processes();
  std::vector<ProcInfo> out;
  std::vector<int> todo{root};
  // A depth-first stack over the one snapshot: each popped pid is added if it is in the snapshot,
  // and its children are pushed. If the root has already gone, its children are still listed.
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (const auto& p : procs) {
      if (p.pid == pid) out.push_back(p);
      if (p.ppid == pid) todo.push_back(p.pid);
    }
  }
  return out;
}

}  // namespace obryn::bench
