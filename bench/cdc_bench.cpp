// Chunking with ids and whole-file hashing. Chunking has to keep up with the disk and
// cost no more than about twice a plain SHA-256 pass over the same bytes; sha256_file
// has to stay close to the system's sha256sum on the same file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cdc/chunker.hpp"
#include "core/hash/sha256.hpp"

extern char** environ;

namespace {

using obryn::Chunker;

constexpr std::size_t kBufferSize = 256u << 20;
constexpr std::size_t kPiece = 4u << 20;
constexpr std::size_t kFileSize = 1u << 30;

const std::vector<std::uint8_t>& buffer() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> out(kBufferSize);
    std::uint64_t s = 0x5EED;
    for (std::size_t i = 0; i < out.size(); i += 8) {
      s += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = s;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      for (int k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    return out;
  }();
  return data;
}

// Fed in 4 MiB pieces, the way installed files are read.
void BM_ChunkWithIds(benchmark::State& state) {
  const auto& data = buffer();
  std::size_t chunks = 0;
  for (auto _ : state) {
    Chunker chunker;
    for (std::size_t pos = 0; pos < data.size(); pos += kPiece) {
      obryn::chunker_update(chunker, std::span(data.data() + pos, std::min(kPiece, data.size() - pos)));
    }
    auto out = obryn::chunker_finish(chunker);
    chunks = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["avg_chunk"] = static_cast<double>(data.size()) / static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkWithIds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Sha256(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    auto digest = obryn::sha256(std::span(data.data(), data.size()));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A 1 GiB file in the system's temporary folder, written once and then warm in the
// page cache, so both hashers below read the same cached bytes.
const std::filesystem::path& big_file() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "obryn-bench-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    const auto& data = buffer();
    for (std::size_t written = 0; written < kFileSize; written += data.size()) {
      std::size_t off = 0;
      while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) std::abort();
        off += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
    std::atexit([] { std::filesystem::remove(big_file()); });
    return std::filesystem::path(pattern);
  }();
  return path;
}

void BM_Sha256File(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    auto got = obryn::sha256_file(path);
    if (!got) {
      state.SkipWithError("sha256_file failed");
      return;
    }
    benchmark::DoNotOptimize(got->sha256);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same file through the sha256sum program, started without a shell; its output
// goes to /dev/null. Includes starting the process (a millisecond at most).
void BM_Sha256sumProgram(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string file = path.string();
    char prog[] = "sha256sum";
    char* argv[] = {prog, file.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
