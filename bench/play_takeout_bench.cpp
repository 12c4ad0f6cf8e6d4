// How long the page's calls wait while Play takes out a switched-off add-on that wrote over a
// large file of the player's: the take-out copies the player's file back from the backup and
// flushes it. Play is called as the page calls it, on an event loop of the bench's own; beside
// it, a prober asks `get_status` through the same loop every millisecond and measures how long
// each call took from its post to its answer.
//
// "max_wait_ms" is the longest such wait during one Play (the largest over the iterations), the
// time column Play's own until its answer, "file_mib" the player's file. The file's size is
// OBRYN_TAKEOUT_MIB (default 64; the case players meet is 1024), written under
// OBRYN_BENCH_DIR (default the system's temporary folder). The source builds against older
// trees too, for figures side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
#include "core/catalogue/records.hpp"
#include "core/update/state.hpp"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Real time, but the wait for the game to show after the catalogue's command is over at once,
// so that each iteration's Play finds no start under way.
class NoWaitClock final : public obryn::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  SteadyClock::time_point steady_now() const override { return SteadyClock::now(); }
  void sleep_for(std::chrono::milliseconds) const override {}
  void call_after(std::chrono::milliseconds, std::function<void()> fn) const override { fn(); }
};

std::uint64_t file_mib() {
  const char* text = ::getenv("OBRYN_TAKEOUT_MIB");
  const long long mib = text ? std::atoll(text) : 0;
  return mib > 0 ? static_cast<std::uint64_t>(mib) : 64;
}

// The game folder as the player has it when Play is pressed: add-on "tuning" switched off, its
// Presets.ini over the player's, whose copy of `mib` MiB waits in the add-on's backup.
bool lay_out(const fs::path& game, std::uint64_t mib) {
  std::vector<std::uint8_t> small(4096);
  obryn::bench::fill_noise(small, 1);
  std::vector<std::uint8_t> players(mib << 20);
  obryn::bench::fill_noise(players, 2);
  const bool written = obryn::bench::write_whole(game / "DOW2.exe", small) &&
                       obryn::bench::write_whole(game / "Obryn_DLLs/Tuning.dll", small) &&
                       obryn::bench::write_whole(game / "Obryn_DLLs/Presets.ini", small) &&
                       obryn::bench::write_whole(game / ".obryn_launcher/backup/tuning/Obryn_DLLs/Presets.ini", players);
  if (!written) return false;
  obryn::State record;
  record.version = "tuning-1";
  record.channel = "tuning";
  record.files = {{"Obryn_DLLs/Tuning.dll", small.size(), 0, std::string(64, 'a')},
                  {"Obryn_DLLs/Presets.ini", small.size(), 0, std::string(64, 'b')}};
  if (!obryn::write_state(*obryn::component_target(game, "tuning"), record)) return false;
  // On disk before the run: Play's flush must carry only the take-out's own writes.
  ::sync();
  return true;
}

void BM_PlayTakeOut(benchmark::State& state) {
  const std::uint64_t mib = file_mib();
  obryn::bench::LoopedWork work("obryn-play-bench");
  if (!work.ready) {
    state.SkipWithError("no work folder");
    return;
  }
  const fs::path game = work.game;
  auto loop = work.loop;
  obryn::AppServices services = work.services;
  services.clock = std::make_shared<NoWaitClock>();
  obryn::Component tuning;
  tuning.id = "tuning";
  tuning.version = "tuning-1";
  tuning.inject = "Tuning.dll";
  obryn::LauncherConfig config;
  config.components = {tuning};
  config.launch.linux = obryn::LaunchCmd{"/bin/true", {}};
  obryn::Settings settings;
  settings.game_dir = game.string();
  settings.components["tuning"] = false;
  auto app = std::make_shared<obryn::App>(settings, std::make_shared<const obryn::LauncherConfig>(config),
                                          std::vector<nlohmann::json>{}, false, services);

  auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double max_wait_ms = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(game, ec);
    if (!lay_out(game, mib)) {
      state.SkipWithError("the game folder could not be laid out");
      break;
    }
    auto play = std::make_shared<obryn::bench::SettledReply>();
    const auto start = SteadyClock::now();
    loop->post([app, play] {
      obryn::Invocation call{"play", nlohmann::json::object(), play};
      obryn::invoke_dispatch(app, call);
    });
    while (!play->settled()) {
      auto status = std::make_shared<obryn::bench::SettledReply>();
      const auto asked = SteadyClock::now();
      loop->post([app, status] {
        obryn::Invocation call{"get_status", nlohmann::json::object(), status};
        obryn::invoke_dispatch(app, call);
      });
      while (!status->settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      max_wait_ms = std::max(max_wait_ms, ms(SteadyClock::now() - asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto answered = SteadyClock::now();
    if (const std::string failure = play->failure(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
    // The start under way ends with the game's stand-in: wait for it before the next Play.
    while (app->game_starting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["file_mib"] = static_cast<double>(mib);
  state.counters["max_wait_ms"] = max_wait_ms;
}
BENCHMARK(BM_PlayTakeOut)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
