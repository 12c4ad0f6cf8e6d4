// How late the window's loop runs its timers while the clean-up moves many stray libraries
// aside. The clean-up is called as the page calls it, on an event loop of the bench's own;
// beside it, a timer of 1 ms is posted to the same loop again and again, and each run's lateness
// (from when it was due to when it ran) is measured.
//
// "max_late_ms" is the longest lateness during one clean-up (the largest over the iterations):
// the window's longest stall, which should stay well under 50 ms; "idle_late_ms" the longest
// over a second with nothing on the loop, what the machine's load alone gives; the time column is the
// clean-up's own until its answer, "files" the stray libraries moved. Their number is
// OBRYN_JUNK_FILES (default 100000), laid out under OBRYN_BENCH_DIR (default the system's
// temporary folder). The source builds against older trees too, for figures side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/commands/dispatch.hpp"
#include "app/process_state.hpp"
#include "app/runtime/invocation.hpp"
#include "app/runtime/main_loop.hpp"
#include "app/runtime/task_pool.hpp"
#include "bench/support/bench_files.hpp"
#include "bench/support/bench_loop.hpp"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

std::uint64_t junk_files() {
  const char* text = ::getenv("OBRYN_JUNK_FILES");
  const long long n = text ? std::atoll(text) : 0;
  return n > 0 ? static_cast<std::uint64_t>(n) : 100000;
}

// The game folder with `n` stray libraries no install records.
bool lay_out_strays(const fs::path& game, std::uint64_t n) {
  std::error_code ec;
  fs::create_directories(game / "Obryn_DLLs", ec);
  if (ec) return false;
  const int dir = ::open((game / "Obryn_DLLs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool made = true;
  for (std::uint64_t i = 0; i < n && made; ++i) {
    const std::string name = "stray-" + std::to_string(i) + ".dll";
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    made = fd >= 0;
    if (made) ::close(fd);
  }
  ::close(dir);
  const std::uint8_t game_bytes[] = {'M', 'Z'};
  return made && obryn::bench::write_whole(game / "DOW2.exe", game_bytes);
}

void BM_CleanJunk(benchmark::State& state) {
  const std::uint64_t n = junk_files();
  obryn::bench::LoopedWork work("obryn-junk-bench");
  if (!work.ready) {
    state.SkipWithError("no work folder");
    return;
  }
  const fs::path game = work.game;
  auto loop = work.loop;
  obryn::AppServices services = work.services;
  obryn::Settings settings;
  settings.game_dir = game.string();
  auto app = std::make_shared<obryn::App>(settings, nullptr, std::vector<nlohmann::json>{}, false, services);

  auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double max_late_ms = 0;
  double idle_late_ms = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(game, ec);
    if (!lay_out_strays(game, n)) {
      state.SkipWithError("the game folder could not be laid out");
      break;
    }
    ::sync();
    // A 1 ms timer on the loop, as the page's own: each run says how late it came.
    const auto tick = [&] {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      const auto due = SteadyClock::now() + std::chrono::milliseconds(1);
      std::this_thread::sleep_until(due);
      auto late = std::make_shared<std::atomic<double>>(0);
      loop->post([ran, late, due, ms] {
        late->store(ms(SteadyClock::now() - due));
        ran->store(true);
      });
      while (!ran->load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      return late->load();
    };
    // The same timer for a second with nothing else on the loop: what the machine's own load
    // makes of it, beside the figure with the clean-up.
    for (const auto idle_end = SteadyClock::now() + std::chrono::seconds(1); SteadyClock::now() < idle_end;)
      idle_late_ms = std::max(idle_late_ms, tick());

    auto cleaned = std::make_shared<obryn::bench::SettledReply>();
    const auto start = SteadyClock::now();
    loop->post([app, cleaned] {
      obryn::Invocation call{"clean_junk", nlohmann::json::object(), cleaned};
      obryn::invoke_dispatch(app, call);
    });
    while (!cleaned->settled()) max_late_ms = std::max(max_late_ms, tick());
    const auto answered = SteadyClock::now();
    if (const std::string failure = cleaned->failure(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
  }
  state.counters["files"] = static_cast<double>(n);
  state.counters["max_late_ms"] = max_late_ms;
  state.counters["idle_late_ms"] = idle_late_ms;
}
BENCHMARK(BM_CleanJunk)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
