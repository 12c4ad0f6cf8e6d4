// Reading a key file whose comment header is 200,000 characters long, followed by 20,000
// bindings: time and memory should follow the file's size, not the header's length times the
// number of bindings. The peak resident size is the process's: run this case on its own
// (--benchmark_filter=KeyFileLongHeader) for a figure that means something.
// The game's own shape, a megabyte of sections, bindings with comments, block comments and a
// grid block, is read and rebuilt with a save's changes: what a save costs before any disk work.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <string>

#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"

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

// Just under the key-file limit of 1 MiB.
std::string game_shaped_key_file() {
  std::string text = "-- Key bindings written by the game\nbindings =\n{\n";
  for (int section = 0; text.size() < 1000000; ++section) {
    text.append("\t--------------------------------------------------\n\t-- Section ")
        .append(std::to_string(section))
        .append(" Commands\n\t--------------------------------------------------\n");
    if (section % 10 == 0) text.append("\t--[[ old bindings:\n\tattack = \"B\",\n\t]]\n");
    if (section == 5) text.append("\tgrid_keys =\n\t{\n");
    for (int i = 0; i < 60; ++i) {
      text.append("\tcommand_").append(std::to_string(section)).append("_").append(std::to_string(i));
      text.append(i % 3 == 0 ? " = \"Control+Shift+F5\"," : " = \"Q\",");
      if (i % 7 == 0) text.append("   -- keeps its comment");
      text.append("\n");
    }
    if (section == 5) text.append("\t},\n");
  }
  return text.append("}\n");
}

void BM_KeyFileGameShape(benchmark::State& state) {
  const std::string text = game_shaped_key_file();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto parsed = obryn::parse_keydefaults(text);
    entries = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["file_kib"] = static_cast<double>(text.size()) / 1024.0;
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_KeyFileGameShape)->Unit(benchmark::kMillisecond);

void BM_KeyFileRebuild(benchmark::State& state) {
  obryn::KeyDefaults defaults{game_shaped_key_file(), {}};
  defaults.entries = obryn::parse_keydefaults(defaults.text);
  std::map<std::string, std::string> changes;
  for (int section = 0; section < 100; section += 2) {
    changes[":command_" + std::to_string(section) + "_1"] = "Alt+F4";
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto built = obryn::build_keydefaults(defaults, changes);
    size = built.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["written_kib"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_KeyFileRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
