// The update engine end to end: a delta update of a 1 GiB game folder with about 1% of its
// chunks changed, served by a loopback mirror, and the check of 10,000 unchanged files,
// which must stay on the fast path (one metadata look-up per file; target under 0.5 s).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cdc/chunker.hpp"
#include "core/update/run.hpp"

namespace {

namespace fs = std::filesystem;
using obryn::Manifest;
using obryn::ManifestFile;

// Incompressible bytes, so the chunker cuts where the content says.
void fill_noise(std::vector<std::uint8_t>& out, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  auto* words = reinterpret_cast<std::uint64_t*>(out.data());
  for (std::size_t i = 0; i < out.size() / 8; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    words[i] = x * 0x2545F4914F6CDD1DULL;
  }
}

void write_whole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  if (fd >= 0) ::close(fd);
}

ManifestFile describe(const std::string& rel, const std::vector<std::uint8_t>& bytes) {
  ManifestFile f;
  f.path = rel;
  f.size = bytes.size();
  f.sha256 = obryn::sha256(std::span<const std::uint8_t>(bytes));
  f.chunks = obryn::chunk_bytes(bytes);
  return f;
}

// A mirror on 127.0.0.1 that serves "blobs/{sha256}" from files, with byte ranges.
class RangeMirror {
 public:
  explicit RangeMirror(std::map<std::string, fs::path> blobs) : blobs_(std::move(blobs)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RangeMirror() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::uint64_t requests() const { return requests_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // The head goes out with the body that follows (MSG_MORE): sent on its own, it would wait
  // for the client's delayed acknowledgement before the body could follow.
  static bool send_all(int fd, const std::string& s, bool more = false) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    std::string in;
    char buf[8192];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      ++requests_;
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = path.starts_with("/blobs/") ? blobs_.find(path.substr(7)) : blobs_.end();
      if (it == blobs_.end()) {
        if (!send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) break;
        continue;
      }
      int file = ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
      const std::uint64_t size = fs::file_size(it->second);
      std::uint64_t first = 0, last = size - 1;
      bool ranged = false;
      for (auto p = head.find("\r\n"); p != std::string::npos; p = head.find("\r\n", p + 2)) {
        if (strncasecmp(head.c_str() + p + 2, "Range: bytes=", 13) == 0) {
          ranged = std::sscanf(head.c_str() + p + 15, "%lu-%lu", &first, &last) == 2;
        }
      }
      std::string answer = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                                        "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                                  : std::string("HTTP/1.1 200 OK\r\n");
      answer += "Content-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
      bool ok = send_all(fd, answer, true);
      off_t off = static_cast<off_t>(first);
      std::uint64_t left = last - first + 1;
      while (ok && left > 0) {
        ssize_t w = ::sendfile(fd, file, &off, left);
        if (w <= 0) ok = false;
        else left -= static_cast<std::uint64_t>(w);
      }
      ::close(file);
      if (!ok) break;
    }
    ::close(fd);
  }

  std::map<std::string, fs::path> blobs_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> requests_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "obryn-update-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_DeltaUpdate1GiB(benchmark::State& state) {
  constexpr std::size_t kFiles = 64, kFileSize = 16u << 20;  // 1 GiB
  TempFolder tmp;
  const fs::path game = tmp.path / "game", published = tmp.path / "mirror";
  Manifest v1{"1.0", {}}, v2{"2.0", {}};
  std::map<std::string, fs::path> blobs;
  std::mt19937_64 random(7);
  std::uint64_t edits = 0;
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string rel = "Obryn/data/pack" + std::to_string(i) + ".sga";
    fill_noise(bytes, i + 1);
    write_whole(game / rel, bytes);
    v1.files.push_back(describe(rel, bytes));
    // About 1% of the chunks change: small edits at random places.
    const std::size_t per_file = v1.files.back().chunks.size() / 100 + 1;
    for (std::size_t e = 0; e < per_file; ++e, ++edits) {
      std::size_t at = random() % (kFileSize - 16);
      for (std::size_t k = 0; k < 16; ++k) bytes[at + k] ^= 0x5A;
    }
    auto f = describe(rel, bytes);
    const fs::path blob = published / obryn::hex_lower(f.sha256);
    write_whole(blob, bytes);
    blobs[obryn::hex_lower(f.sha256)] = blob;
    v2.files.push_back(std::move(f));
  }
  const auto target = obryn::game_target(game);
  // The installed version is recorded (large files are adopted by their size).
  if (!obryn::adopt_install(target, v1, "stable")) state.SkipWithError("adoption failed");
  ::sync();

  RangeMirror mirror(blobs);
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{mirror.base_url()});
  std::expected<obryn::UpdateSummary, obryn::UpdateError> got;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start, downloading;
  auto phases = [&](const obryn::ProgressRecord& r) {
    if (r.phase == "downloading" && downloading == Clock::time_point{}) downloading = Clock::now();
  };
  for (auto _ : state) {
    start = Clock::now();
    got = obryn::run_update(target, mirrors, v2, obryn::UpdateOptions{"stable", obryn::kDefaultCacheLimit, false}, phases);
  }
  const double check_s = std::chrono::duration<double>(downloading - start).count();
  const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!got) {
    state.SkipWithError(got.error().display().c_str());
    return;
  }
  state.counters["edits"] = static_cast<double>(edits);
  state.counters["fetched_MiB"] = static_cast<double>(got->downloaded) / (1 << 20);
  state.counters["reused_MiB"] = static_cast<double>(got->reused) / (1 << 20);
  state.counters["requests"] = static_cast<double>(mirror.requests());
  state.counters["checking_s"] = check_s;
  std::printf("checking (hashing 1 GiB) %.2f s, downloading and rebuilding %.2f s\n", check_s, total_s - check_s);
  std::printf("delta update of 1 GiB, %llu edits: fetched %.2f MiB in %llu requests, reused %.2f MiB\n",
              static_cast<unsigned long long>(edits), got->downloaded / 1048576.0,
              static_cast<unsigned long long>(mirror.requests()), got->reused / 1048576.0);
}
BENCHMARK(BM_DeltaUpdate1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckUnchanged10k(benchmark::State& state) {
  constexpr std::size_t kFiles = 10000;
  TempFolder tmp;
  const fs::path game = tmp.path / "game";
  Manifest m{"1.0", {}};
  std::vector<std::uint8_t> bytes(1024);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string rel = "Obryn/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".lua";
    fill_noise(bytes, i + 1);
    write_whole(game / rel, bytes);
    m.files.push_back(describe(rel, bytes));
  }
  const auto target = obryn::game_target(game);
  if (!obryn::adopt_install(target, m, "stable")) state.SkipWithError("adoption failed");
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{});
  std::expected<obryn::UpdateSummary, obryn::UpdateError> got;
  for (auto _ : state) {
    got = obryn::run_update(target, mirrors, m, obryn::UpdateOptions{"stable", obryn::kDefaultCacheLimit, false}, {});
  }
  if (!got || got->updated != 0) state.SkipWithError("the check did not find every file up to date");
}
BENCHMARK(BM_CheckUnchanged10k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
