// The update engine end to end: a delta update of a 1 GiB game folder with about 1% of its
// chunks changed, served by a loopback mirror, and the check of 10,000 unchanged files,
// which must stay on the fast path (one metadata look-up per file; target under 0.5 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_files.hpp"
#include "bench/support/range_mirror.hpp"
#include "core/update/run.hpp"

namespace {

namespace fs = std::filesystem;
using obryn::Manifest;
using obryn::bench::describe;
using obryn::bench::fill_noise;
using obryn::bench::RangeMirror;
using obryn::bench::TempFolder;
using obryn::bench::write_whole;

void BM_DeltaUpdate1GiB(benchmark::State& state) {
  // 64 files of 16 MiB each.
  constexpr std::size_t kFiles = 64, kFileSize = 16u << 20;  // 1 GiB
  TempFolder tmp;
  const fs::path game = tmp.path / "game", published = tmp.path / "mirror";
  Manifest v1{"1.0", {}}, v2{"2.0", {}};
  std::map<std::string, fs::path> blobs;
  // A fixed seed places the same edits on every run, so results stay comparable.
  std::mt19937_64 random(7);
  std::uint64_t edits = 0;
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string rel = "Obryn/data/pack" + std::to_string(i) + ".sga";
    // Seeding by index gives every file different content, so no two files share chunks.
    fill_noise(bytes, i + 1);
    write_whole(game / rel, bytes);
    v1.files.push_back(describe(rel, bytes));
    // About 1% of the chunks change: small edits at random places.
    const std::size_t per_file = v1.files.back().chunks.size() / 100 + 1;
    for (std::size_t e = 0; e < per_file; ++e, ++edits) {
      // The start stays at most kFileSize - 17, so all 16 touched bytes lie inside the buffer.
      std::size_t at = random() % (kFileSize - 16);
      // XOR with a non-zero constant changes every one of the 16 bytes.
      for (std::size_t k = 0; k < 16; ++k) bytes[at + k] ^= 0x5A;
    }
    auto f = describe(rel, bytes);
    // The new version is published under its lower-case hex hash, the name the mirror's blobs
    // route looks up.
    const fs::path blob = published / obryn::hex_lower(f.sha256);
    write_whole(blob, bytes);
    blobs[obryn::hex_lower(f.sha256)] = blob;
    v2.files.push_back(std::move(f));
  }
  const auto target = obryn::game_target(game);
  // The installed version is recorded (large files are adopted by their size).
  if (!obryn::adopt_install(target, v1, "stable")) state.SkipWithError("adoption failed");
  ::sync();

  // No store folder is given, so only whole-blob range requests can be served.
  RangeMirror mirror(blobs);
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{mirror.base_url()});
  std::expected<obryn::UpdateSummary, obryn::UpdateError> got;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start, downloading;
  auto phases = [&](const obryn::ProgressRecord& r) {
    // Marks the first progress record of the download phase; everything before it counts as
    // checking.
    if (r.phase == "downloading" && downloading == Clock::time_point{}) downloading = Clock::now();
    return true;
  };
  // Iterations(1) runs this body once, so start and downloading describe that single run.
  for (auto _ : state) {
    start = Clock::now();
    got = obryn::run_update(target, mirrors, v2, obryn::UpdateOptions{"stable", obryn::kDefaultCacheLimit, false}, phases);
  }
  // The time from the start of run_update to the first "downloading" record.
  const double check_s = std::chrono::duration<double>(downloading - start).count();
  const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!got) {
    state.SkipWithError(got.error().display().c_str());
    return;
  }
  state.counters["edits"] = static_cast<double>(edits);
  // Dividing by 1 << 20 (1048576) turns bytes into MiB.
  state.counters["fetched_MiB"] = static_cast<double>(got->downloaded) / (1 << 20);
  state.counters["reused_MiB"] = static_cast<double>(got->reused) / (1 << 20);
  state.counters["requests"] = static_cast<double>(mirror.requests());
  state.counters["checking_s"] = check_s;
  std::printf("checking (hashing 1 GiB) %.2f s, downloading and rebuilding %.2f s\n", check_s, total_s - check_s);
  std::printf("delta update of 1 GiB, %llu edits: fetched %.2f MiB in %llu requests, reused %.2f MiB\n",
              static_cast<unsigned long long>(edits), got->downloaded / 1048576.0,
              static_cast<unsigned long long>(mirror.requests()), got->reused / 1048576.0);
}
// Real time is reported because the work runs on mirror threads and waits on disk and sockets.
BENCHMARK(BM_DeltaUpdate1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 unchanged files, a hundred to a folder; `folders` is how many folders each file lies
// below ("Obryn/dN" is two).
void check_unchanged(benchmark::State& state, int folders) {
  constexpr std::size_t kFiles = 10000;
  TempFolder tmp;
  const fs::path game = tmp.path / "game";
  Manifest m{"1.0", {}};
  // Each file is 1 KiB, so the run measures per-file checking rather than hashing throughput.
  std::vector<std::uint8_t> bytes(1024);
  for (std::size_t i = 0; i < kFiles; ++i) {
    // i / 100 puts files 0 to 99 in d0, 100 to 199 in d1 and so on, giving 100 folders.
    std::string rel = "Obryn/d" + std::to_string(i / 100);
    // For folders = 4, file 512 becomes "Obryn/d5/l2/l3/f512.lua"; for folders = 2 the loop adds
    // nothing.
    for (int level = 2; level < folders; ++level) rel += "/l" + std::to_string(level);
    rel += "/f" + std::to_string(i) + ".lua";
    fill_noise(bytes, i + 1);
    write_whole(game / rel, bytes);
    m.files.push_back(describe(rel, bytes));
  }
  const auto target = obryn::game_target(game);
  if (!obryn::adopt_install(target, m, "stable")) state.SkipWithError("adoption failed");
  // An empty mirror list: an up-to-date install needs nothing from the network.
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{});
  std::expected<obryn::UpdateSummary, obryn::UpdateError> got;
  for (auto _ : state) {
    got = obryn::run_update(target, mirrors, m, obryn::UpdateOptions{"stable", obryn::kDefaultCacheLimit, false}, {});
  }
  // Only the summary of the last of the five runs is judged.
  if (!got || got->updated != 0) state.SkipWithError("the check did not find every file up to date");
}

void BM_CheckUnchanged10k(benchmark::State& state) { check_unchanged(state, 2); }
BENCHMARK(BM_CheckUnchanged10k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files two folders deeper, to show how path depth affects the check.
void BM_CheckUnchanged10kDeep(benchmark::State& state) { check_unchanged(state, 4); }
BENCHMARK(BM_CheckUnchanged10kDeep)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
