// Reading a key file whose comment header is 200,000 characters long, followed by 20,000
// bindings: time and memory should follow the file's size, not the header's length times the
// number of bindings. The peak resident size is the process's: run this case on its own
// (--benchmark_filter=KeyFile) for a figure that means something.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "core/hotkeys/key_files.hpp"

namespace {

void BM_KeyFileLongHeader(benchmark::State& state) {
  std::string text = "-- Ork " + std::string(200000, 'w') + "\n";
  for (int i = 0; i < 20000; ++i) text.append("k").append(std::to_string(i)).append("=\"A\"\n");
  std::size_t entries = 0;
  for (auto _ : state) {
    auto parsed = obryn::parse_keydefaults(text);
    entries = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["file_kib"] = static_cast<double>(text.size()) / 1024.0;
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_KeyFileLongHeader)->Unit(benchmark::kMillisecond);

}  // namespace
