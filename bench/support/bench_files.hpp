#pragma once
// Files for the update benchmarks: deterministic incompressible contents, their manifest
// records, and a work folder that is removed with everything in it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/cdc/chunker.hpp"
#include "core/hash/sha256.hpp"
#include "core/manifest/manifest.hpp"

namespace obryn::bench {

// Incompressible bytes, so the chunker cuts where the content says. The same seed gives the
// same bytes; a trailing part shorter than 8 bytes is left as it was.
inline void fill_noise(std::span<std::uint8_t> out, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  auto* words = reinterpret_cast<std::uint64_t*>(out.data());
  for (std::size_t i = 0; i < out.size() / 8; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    words[i] = x * 0x2545F4914F6CDD1DULL;
  }
}

// False when the file could not be written whole.
inline bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// The manifest record of a file with these contents.
inline ManifestFile describe(const std::string& rel, std::span<const std::uint8_t> bytes) {
  ManifestFile f;
  f.path = rel;
  f.size = bytes.size();
  f.sha256 = sha256(bytes);
  f.chunks = chunk_bytes(bytes);
  return f;
}

// A fresh folder "<prefix>-XXXXXX" under `base`; `path` is empty when it could not be made.
// Where a benchmark lays out its folders: OBRYN_BENCH_DIR, else the system's temporary folder.
inline std::filesystem::path bench_dir() {
  const char* dir = std::getenv("OBRYN_BENCH_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& prefix = "obryn-update-bench",
                      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string t = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) != nullptr) path = t;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace obryn::bench
