// The copy step of a rebuild: long unchanged runs of an old file written into the new one,
// through the kernel (cloned where the file system shares blocks) or through our buffer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/update/rebuild_writer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOldSize = 64u << 20;

struct Files {
  fs::path dir;
  int old = -1;
  Files() {
    const char* base = std::getenv("OBRYN_BENCH_DIR");
    std::string t = ((base ? fs::path(base) : fs::temp_directory_path()) / "obryn-rebuild-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    std::vector<std::uint8_t> bytes(kOldSize);
    std::uint64_t x = 88172645463325252ULL;
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<std::uint8_t>(x);
    }
    old = ::open((dir / "old").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)!::write(old, bytes.data(), bytes.size());
    ::fsync(old);
  }
  ~Files() {
    ::close(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The old file copied into a new one in runs of 1 MiB with a 64 KiB gap after each (a changed
// chunk, written from memory), as a delta with scattered edits does.
void BM_RebuildCopies(benchmark::State& state) {
  Files files;
  const bool kernel = state.range(0) != 0;
  std::vector<std::uint8_t> changed(64u << 10, 0x5A);
  for (auto _ : state) {
    int out = ::open((files.dir / "new").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    obryn::RebuildWriter writer(obryn::real_disk(), out);
    if (!kernel) writer.plain_copies_only();
    bool short_source = false;
    for (std::uint64_t at = 0; at + (1u << 20) + changed.size() <= kOldSize; at += (1u << 20) + changed.size()) {
      if (writer.copy_from(files.old, at, 1u << 20, short_source)) state.SkipWithError("copy failed");
      if (writer.write(changed)) state.SkipWithError("write failed");
    }
    obryn::FileDigest digest;
    if (writer.finish(digest)) state.SkipWithError("finish failed");
    ::close(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kOldSize);
}
BENCHMARK(BM_RebuildCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
