// Start-up of the real launcher under a display, on the path players run: started with no
// arguments, so without WebDriver and with the page drawn as players see it (no GL
// compositor). Prints the time from the program's start until the page has drawn its first
// screen with real texts, and the memory of all its processes (main, WebKit web and network
// processes) after 10 s idle; then a download run (download_run). Prints figures; asserts
// nothing.
//
//   xvfb-run -a dbus-run-session -- build-test/bench/obryn_startup_bench [--runs N]
//
// The page's figures come from the frame probe that test builds carry (player_run.hpp).
// "Texts" means an element that takes its text from the text table shows one; the time is
// that of the first animation frame that showed it. The start is the process's start time in
// /proc (10 ms ticks).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/startup/download_run.hpp"
#include "bench/startup/player_run.hpp"
#include "bench/startup/proc_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace obryn::bench;
using obryn::test::TempDir;

constexpr double target_first_screen_ms = 800;

struct Run {
  double first_screen_ms = -1;
  std::vector<std::pair<ProcInfo, long>> memory;  // filled on the last run
};

std::optional<Run> run_once(const std::string& program, bool measure_memory) {
  TempDir home;
  auto launcher = PlayerRun::start(program, home.path());
  if (!launcher) {
    std::fprintf(stderr, "cannot start the launcher: %s\n", launcher.error().c_str());
    return std::nullopt;
  }
  const auto proc = read_proc(launcher->pid());
  if (!proc) {
    std::fprintf(stderr, "the launcher ended at once:\n%s\n", launcher->log().c_str());
    return std::nullopt;
  }
  Run run;
  const auto seen = launcher->wait_for([](const ProbeRecord& r) { return r.texts > 0; }, std::chrono::seconds(15));
  if (seen) run.first_screen_ms = launcher->records()[*seen].texts - start_epoch_ms(*proc);
  if (measure_memory) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (const auto& p : tree_of(launcher->pid())) run.memory.emplace_back(p, pss_kb(p.pid));
  }
  if (launcher->records().empty())
    std::fprintf(stderr, "no figures from the page: is this a test build (OBRYN_LOOPBACK_API)?\n%s\n",
                 launcher->log().c_str());
  launcher->stop();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display: run it as  xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const std::string program = OBRYN_PROGRAM_PATH;
  std::printf("launcher: %s (started as players start it, with the page's frame probe)\n", program.c_str());
  // Times mean little on a busy machine: say how busy it was.
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double load = 0;
    if (std::fscanf(f, "%lf", &load) == 1)
      std::printf("load average over the last minute: %.1f on %ld CPUs\n", load, sysconf(_SC_NPROCESSORS_ONLN));
    std::fclose(f);
  }
  std::vector<double> times;
  Run last;
  for (int i = 0; i < runs; ++i) {
    auto run = run_once(program, i == runs - 1);
    if (!run) return 1;
    if (run->first_screen_ms < 0) {
      std::printf("run %d: the page did not show its texts within 15 s\n", i + 1);
    } else {
      std::printf("run %d: first screen with texts after %.0f ms\n", i + 1, run->first_screen_ms);
      times.push_back(run->first_screen_ms);
    }
    last = std::move(*run);
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    std::printf("first screen, median of %zu: %.0f ms (target: within %.0f ms)\n", times.size(),
                times[times.size() / 2], target_first_screen_ms);
  }
  long total = 0;
  std::printf("memory after 10 s idle (proportional set size):\n");
  for (const auto& [p, kb] : last.memory) {
    std::printf("  %-24s pid %-7d %8.1f MB\n", p.name.c_str(), p.pid, kb / 1024.0);
    total += kb;
  }
  std::printf("  total %.1f MB (target: at most %.0f MB)\n", total / 1024.0, target_idle_mb);
  return download_run(program) ? 0 : 1;
}
