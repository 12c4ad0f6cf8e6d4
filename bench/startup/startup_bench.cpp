// Start-up of the real launcher under a display: the time from the program's start until the
// page has drawn its first screen with real texts, and the memory of all its processes (main,
// WebKit web and network processes) after 10 s idle. Prints figures; asserts nothing.
//
//   xvfb-run -a dbus-run-session -- build-test/bench/obryn_startup_bench [--runs N]
//
// The program is started by WebKitWebDriver with "--automation" (the only way to look into the
// page from outside), in a fresh temporary home each run. "Texts" means an element that takes
// its text from the text table shows one. The start is the process's start time in /proc
// (10 ms ticks). The driver's session often opens only after the page has drawn; then the time
// is the moment the picture now on the screen first appeared, from a watch of the X screen
// running since before the start, and is printed as "at most".
// A last run installs the mod from a loopback mirror by pressing Play and prints the page's
// longest main-thread stall during the download and the memory after it (download_run).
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
#include "bench/startup/proc_tree.hpp"
#include "bench/startup/screen_watch.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace {

using namespace obryn::bench;
using obryn::test::TempDir;
using obryn::test::WebDriverOptions;
using obryn::test::WebDriverSession;

constexpr double target_first_screen_ms = 800;
constexpr double target_idle_mb = 250;

// Watches the page until an element that takes its text from the text table has one; answers
// the wall-clock time of the first animation frame that saw it, and whether it already held
// when the watch began.
constexpr const char* watch_js = R"JS(
  const done = arguments[arguments.length - 1];
  const drawn = () => Array.from(document.querySelectorAll('[data-t]')).some((e) => e.textContent.trim() !== '');
  // The session may begin before the page's document: the caller asks again.
  if (!location.href.startsWith('obryn://app/')) return done({ early: true });
  const already = drawn();
  const stop = performance.now() + 15000;
  const tick = () => {
    if (drawn()) return done({ at: performance.timeOrigin + performance.now(), already: already });
    if (performance.now() > stop) return done({ at: null, already: false });
    requestAnimationFrame(tick);
  };
  tick();
)JS";

struct Run {
  double first_screen_ms = -1;
  bool upper_bound = false;
  std::vector<std::pair<ProcInfo, long>> memory;  // filled on the last run
};

std::optional<Run> run_once(const std::string& program, bool measure_memory) {
  TempDir home;
  WebDriverOptions options;
  options.program = program;
  options.args = {"--automation"};
  options.env = obryn::test::private_home_env(home.path());
  options.log = home.path() / "program.log";
  // Watch from as early as possible, not from the end of the page's load.
  options.page_load_strategy = "none";
  // The screen is watched from before the start: the session to the page opens only once the
  // program's loop runs, often after the page has already drawn.
  auto screen = ScreenWatch::start();
  auto session = WebDriverSession::start(options);
  if (!session) {
    std::fprintf(stderr, "cannot start the launcher: %s\n", session.error().c_str());
    return std::nullopt;
  }
  std::expected<nlohmann::json, std::string> seen;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    seen = (*session)->execute_async(watch_js);
  } while ((!seen || seen->value("early", false)) && std::chrono::steady_clock::now() < give_up);
  const int pid = find_program(program);
  auto proc = pid ? read_proc(pid) : std::nullopt;
  if (!seen || !proc) {
    std::fprintf(stderr, "cannot watch the page: %s\n", seen ? "program not found" : seen.error().c_str());
    return std::nullopt;
  }
  const double started = start_epoch_ms(*proc);
  Run run;
  if ((*seen)["at"].is_number()) {
    double at = (*seen)["at"].get<double>();
    run.upper_bound = (*seen).value("already", false);
    if (run.upper_bound && screen) {
      // The texts were there before the watch began: take the moment the picture now on the
      // screen, which shows them, first appeared.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (auto appeared = screen->appeared(screen->current())) at = std::min(at, *appeared);
    }
    run.first_screen_ms = at - started;
  }
  screen.reset();
  if (measure_memory) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (const auto& p : tree_of(pid)) run.memory.emplace_back(p, pss_kb(p.pid));
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "no display: run it as  xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const std::string program = OBRYN_PROGRAM_PATH;
  std::printf("launcher: %s\n", program.c_str());
  std::vector<double> times;
  Run last;
  for (int i = 0; i < runs; ++i) {
    auto run = run_once(program, i == runs - 1);
    if (!run) return 1;
    if (run->first_screen_ms < 0) {
      std::printf("run %d: the page did not show its texts within 15 s\n", i + 1);
    } else {
      std::printf("run %d: first screen with texts after %s%.0f ms\n", i + 1,
                  run->upper_bound ? "at most " : "", run->first_screen_ms);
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
