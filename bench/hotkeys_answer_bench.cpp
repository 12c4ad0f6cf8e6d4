// What the page's key-binding answer costs for key files a broken or hostile game folder may
// hold: a header as long as most of the file over many bindings, the same header in letters the
// bridge escapes, and the largest key file read, of nothing but short bindings. Prints the
// file's size, the answer's size as the bridge sends it (ASCII only), and the process's peak
// resident size: run one case at a time (--benchmark_filter=HotkeysAnswer/<case>) for a peak
// that belongs to it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/game/hotkeys_commands.hpp"
#include "core/hotkeys/key_files.hpp"

namespace {

namespace fs = std::filesystem;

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

// Short bindings filling exactly `bytes`, the most a key file may hold; a line of dashes (a
// comment) takes what the last binding leaves.
std::string short_bindings(long bytes) {
  const auto size = static_cast<std::size_t>(bytes);
  std::string text;
  for (long i = 0;; ++i) {
    const std::string line = "k" + std::to_string(i) + "=\"A\"\n";
    if (text.size() + line.size() + 3 > size) break;
    text += line;
  }
  text.append(size - text.size() - 1, '-').push_back('\n');
  return text;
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

}  // namespace
