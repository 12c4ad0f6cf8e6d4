/*
 * Benchmarks a mod install driven through the launcher's page. It builds a mod of 24 noise files
 * plus a module file and publishes it with a one-channel catalogue on a loopback mirror. It also
 * writes settings that point the launcher at that mirror and at a game folder. It then starts the
 * launcher through PlayerRun and waits on the frame probe's per-second records until Play offers
 * the install. It presses Play with an X click and follows the records until the install ends.
 * Finally it prints the timing, the stall figures and the memory of the launcher's process tree.
 */
#include "bench/startup/download_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/startup/player_run.hpp"
#include "bench/startup/proc_tree.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Only printed beside the measured stall; nothing fails when it is exceeded.
constexpr double target_stall_ms = 50;
constexpr std::size_t file_count = 24;
constexpr std::size_t file_bytes = 8u << 20;  // 192 MiB in all

}  // namespace

bool download_run(const std::string& program) {
  test::TempDir home;
  test::FixtureMirror mirror;
  test::Publisher publisher{mirror.server};
  test::FileSet mod = {{"Obryn.module", "[module]\nname=Obryn\n"}};
  for (std::size_t i = 0; i < file_count; ++i)
    mod["Obryn/data/part" + std::to_string(i) + ".sga"] = test::noise(file_bytes, i + 1);
  publisher.publish("1.0", mod);
  ordered_json catalogue = {
      {"schema", 1},
      {"title", "bench"},
      {"channels", {{{"id", "main"}, {"name", "Obryn 1.0"}, {"version", "1.0"}, {"default", true}}}}};
  mirror.publish(catalogue.dump() + "\n");
  const fs::path game = home.path() / "game";
  test::write_file(game / "DOW2.exe", "game");
  const fs::path config = home.path() / ".config" / "ObrynLauncher";
  fs::create_directories(config);
  // The settings are in place before the launcher starts, as PlayerRun::start expects of the home
  // it is given.
  test::write_file(config / "settings.json",
                   json{{"extra_mirror", mirror.base_url()}, {"lan_share", false}, {"game_dir", game.string()}}.dump());

  auto launcher = PlayerRun::start(program, home.path());
  if (!launcher) {
    std::fprintf(stderr, "download run: cannot start the launcher: %s\n", launcher.error().c_str());
    return false;
  }
  // Index of the first record in which Play both offers the install and is enabled, waiting up to
  // 20 s.
  const auto offered = launcher->wait_for([](const ProbeRecord& r) { return r.play_install && r.play_enabled; }, 20s);
  if (!offered) {
    std::fprintf(stderr, "download run: the page never offered the install\n%s\n", launcher->log().c_str());
    return false;
  }
  // Two whole seconds of the page at rest, for comparison.
  const auto rested = launcher->wait_for([](const ProbeRecord&) { return true; }, 5s, *offered + 3);
  if (!rested) return false;
  // The indices from wait_for are applied to this later read of the records.
  const auto before = launcher->records();
  double idle_gap = 0;
  // rested is the first record at index offered + 3 or beyond. With offered = 5, rested is 8, so
  // the idle gap is the larger gap of records 7 and 8, and record 6 is left out.
  for (std::size_t i = *offered + 2; i <= *rested; ++i) idle_gap = std::max(idle_gap, before[i].gap);

  // Wall-clock epoch milliseconds, taken before the click, so that it compares directly with each
  // record's `at`.
  const double pressed = now_epoch_ms();
  // Clicks the centre of Play as the resting record placed it.
  if (auto clicked = launcher->click(before[*rested].play_x, before[*rested].play_y); !clicked) {
    std::fprintf(stderr, "download run: cannot press Play: %s\n", clicked.error().c_str());
    return false;
  }
  // The job has ended when, after the press and after progress was seen, Play is back and no
  // longer offers the install. Each record is a second of the page; the first one after the
  // press may hold a little of the rest before it.
  int reports = 0;
  double stall = 0, ended = 0;
  std::string seconds;  // each second's longest gap, to see where a stall fell
  const auto give_up = std::chrono::steady_clock::now() + 300s;
  // Each pass rereads all records, and `next` resumes where the last pass stopped. Passes are 100
  // ms apart, and the wait gives up after 300 s in all.
  for (std::size_t next = *rested + 1; ended == 0;) {
    const auto all = launcher->records();
    for (; next < all.size() && ended == 0; ++next) {
      const ProbeRecord& r = all[next];
      // Records that end at or before the press add neither progress nor gaps.
      if (r.at <= pressed) continue;
      reports += r.progress;
      stall = std::max(stall, r.gap);
      // Rounds to the nearest millisecond: 16.4 gives 16 and 16.5 gives 17.
      seconds += " " + std::to_string(static_cast<int>(r.gap + 0.5));
      // Requiring reports > 0 keeps a record in which Play is back before any progress arrived
      // from ending the wait.
      if (reports > 0 && !r.play_install && r.play_enabled) ended = r.at;
    }
    if (ended == 0 && std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "download run: the install did not finish\n%s\n", launcher->log().c_str());
      return false;
    }
    if (ended == 0) std::this_thread::sleep_for(100ms);
  }
  // The end is the close of the second in which the finish was seen. For example, pressed = 1000
  // and ended = 61000 give 60 s.
  const double secs = (ended - pressed) / 1000;
  // 24 × 8,388,608 = 201,326,592 bytes, printed as 201 decimal MB.
  const double mb = static_cast<double>(file_count * file_bytes) / 1e6;
  std::printf("download through the page: %.0f MB in about %.0f s, %d progress reports (%.0f a second)\n", mb, secs,
              reports, reports / secs);
  std::printf("longest main-thread stall during the job (gap between animation frames): %.1f ms "
              "(at rest before: %.1f ms; target: under %.0f ms)\n",
              stall, idle_gap, target_stall_ms);
  std::printf("  longest gap of each second of the job, ms:%s\n", seconds.c_str());

  // The memory is measured only after 10 s of idling following the job.
  std::this_thread::sleep_for(10s);
  const int pid = launcher->pid();
  long total = 0;
  std::printf("memory 10 s after the job (proportional set size):\n");
  // The tree comes from one /proc snapshot; a process gone since then reads as 0 kB.
  for (const auto& p : tree_of(pid)) {
    const long kb = pss_kb(p.pid);
    std::printf("  %-24s pid %-7d %8.1f MB\n", p.name.c_str(), p.pid, kb / 1024.0);
    total += kb;
  }
  std::printf("  total %.1f MB (target: at most %.0f MB)\n", total / 1024.0, target_idle_mb);
  return true;
}

}  // namespace obryn::bench
