// What the page's key-binding answer costs for key files a broken or hostile game folder may
// hold: a header as long as most of the file over many bindings, the same header in letters the
// bridge escapes, and the largest key file read, of nothing but short bindings. Prints the
// file's size, the answer's size as the bridge sends it (ASCII only), and the process's peak
// resident size: run one case at a time (--benchmark_filter=HotkeysAnswer/<case>) for a peak
// that belongs to it.
//
// HotkeysCommand: a save and a reset beside the largest key files read, called through the
// dispatcher as the page calls them. "loop_ms" is how long the dispatch held the caller (the
// event loop, in the program), the longest of the runs; "settings_wait_ms" the longest the
// caller then waited for the settings (as the loop's own commands do) while the command ran;
// the time column is the command's own, until its answer. The source (with bench/support/key_files.hpp)
// builds against older trees too, for figures side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/commands/dispatch.hpp"
#include "app/game/hotkeys_commands.hpp"
#include "app/process_state.hpp"
#include "app/runtime/task_pool.hpp"
#include "bench/support/key_files.hpp"
#include "core/hotkeys/key_files.hpp"

namespace {

namespace fs = std::filesystem;
using obryn::bench::one_word_lines;
using obryn::bench::short_bindings;

std::string with_bindings(std::string text, long count) {
  for (long i = 0; i < count; ++i) text.append("k").append(std::to_string(i)).append("=\"A\"\n");
  return text;
}

std::string long_header(long count) {
  return with_bindings("-- Ork " + std::string(190000, 'w') + "\n", count);
}

std::string cyrillic_header(long count) {
  std::string header = "-- Ork ";
  for (int i = 0; i < 190000; ++i) header += "\xd0\xb6";  // U+0436
  return with_bindings(header + "\n", count);
}

// A home whose Documents folder holds the game's settings folder with `defaults` in it.
obryn::SteamEnv home_with(const std::string& defaults) {
  char name[] = "/tmp/obryn-hotkeys-bench-XXXXXX";
  const fs::path home = ::mkdtemp(name);
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  const fs::path folder = home / "Documents" / "My Games" / "Dawn of War II - Retribution" / "Settings";
  fs::create_directories(folder);
  std::ofstream(folder / "_keydefaults.lua", std::ios::binary) << defaults;
  std::ofstream(folder / "configuration.lua") << "Settings =\n{\n\t{ setting = \"gridkeys\", value = 0, },\n}\n";
  // On disk before any run: a command's first flush must not carry the set-up's megabyte.
  ::sync();
  return obryn::SteamEnv{home, std::nullopt};
}

void BM_HotkeysAnswer(benchmark::State& state, std::string (*file)(long)) {
  const std::string defaults = file(state.range(0));
  const obryn::SteamEnv env = home_with(defaults);
  std::size_t sent = 0;
  for (auto _ : state) {
    auto answer = obryn::hotkeys_json(env, {});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    // As the bridge writes it into the page.
    sent = answer->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).size();
    benchmark::DoNotOptimize(sent);
  }
  fs::remove_all(*env.home);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["file_kib"] = static_cast<double>(defaults.size()) / 1024.0;
  state.counters["answer_kib"] = static_cast<double>(sent) / 1024.0;
  state.counters["answer_per_file"] = static_cast<double>(sent) / static_cast<double>(defaults.size());
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK_CAPTURE(BM_HotkeysAnswer, long_header, long_header)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HotkeysAnswer, cyrillic_header, cyrillic_header)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HotkeysAnswer, short_bindings, short_bindings)
    ->Arg(static_cast<std::int64_t>(obryn::kKeyFileMaxBytes))
    ->Unit(benchmark::kMillisecond);

class WaitedReply final : public obryn::Reply {
 public:
  void resolve(const nlohmann::json&) override { settle(""); }
  void reject(const obryn::Failure& failure) override { settle(failure.text); }
  bool settled() {
    std::lock_guard lock(mutex_);
    return settled_;
  }
  // The failure text, empty for an answer.
  std::string wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return settled_; });
    return failure_;
  }

 private:
  void settle(std::string failure) {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    failure_ = std::move(failure);
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  bool settled_ = false;
  std::string failure_;
};

void BM_HotkeysCommand(benchmark::State& state, std::string (*file)(long), std::string command,
                       std::string binding) {
  const std::string defaults = file(static_cast<long>(obryn::kKeyFileMaxBytes));
  const obryn::SteamEnv env = home_with(defaults);
  // settings.json goes to the bench's own home, before any thread starts.
  ::setenv("XDG_CONFIG_HOME", (*env.home / ".config").c_str(), 1);
  obryn::AppServices services;
  services.steam = env;
  services.tasks = std::make_shared<obryn::ThreadTaskPool>();
  services.process = std::make_shared<obryn::ProcessState>();
  obryn::Settings settings;
  settings.hotkeys = {{binding, "J"}};
  auto app = std::make_shared<obryn::App>(settings, nullptr, std::vector<nlohmann::json>{}, false,
                                          services);
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double loop_ms = 0;
  double settings_wait_ms = 0;
  int run = 0;
  for (auto _ : state) {
    // Each save moves the binding to another key, so keydefaults.lua is written every time.
    nlohmann::json args = nlohmann::json::object();
    if (command == "hotkeys_save") {
      args = {{"changes", {{binding, run++ % 2 ? "J" : "K"}}}};
    }
    auto reply = std::make_shared<WaitedReply>();
    obryn::Invocation call{command, std::move(args), reply};
    const auto start = Clock::now();
    obryn::invoke_dispatch(app, call);
    const auto dispatched = Clock::now();
    while (!reply->settled()) {
      const auto asked = Clock::now();
      app->settings.with([](const obryn::Settings&) {});
      settings_wait_ms = std::max(settings_wait_ms, ms(Clock::now() - asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string failure = reply->wait();
    const auto answered = Clock::now();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    loop_ms = std::max(loop_ms, ms(dispatched - start));
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
  }
  fs::remove_all(*env.home);
  state.counters["file_kib"] = static_cast<double>(defaults.size()) / 1024.0;
  state.counters["loop_ms"] = loop_ms;
  state.counters["settings_wait_ms"] = settings_wait_ms;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK_CAPTURE(BM_HotkeysCommand, save_short_bindings, short_bindings, "hotkeys_save", ":k7")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HotkeysCommand, reset_short_bindings, short_bindings, "hotkeys_reset", ":k7")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HotkeysCommand, save_one_word_lines, one_word_lines, "hotkeys_save", ":a")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HotkeysCommand, reset_one_word_lines, one_word_lines, "hotkeys_reset", ":a")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
