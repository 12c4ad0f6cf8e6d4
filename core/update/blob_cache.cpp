#include "core/update/blob_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/update/rebuild_writer.hpp"
#include "core/update/state.hpp"

namespace obryn {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Copies in the kernel where it can (no trip through our memory), by read and write where not.
bool copy_contents(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  std::vector<char> buffer(4u << 20);
  for (;;) {
    ssize_t r = ::read(in, buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

void copy_into_cache(const std::filesystem::path& file, const std::filesystem::path& blob) {
  // A file that is about to be replaced or deleted and has no other name can simply become
  // the blob: no bytes move. Readers of the cache verify what they take, so a blob that later
  // differs from its name is dropped rather than used.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      ::link(file.c_str(), blob.c_str()) == 0)
    return;
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return;
  Fd out(::open(blob.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return;
  if (!copy_contents(in.get(), out.get())) ::unlink(blob.c_str());
}

}  // namespace

std::filesystem::path blob_cache_folder(const std::filesystem::path& game) { return game / ".obryn_cache"; }

std::filesystem::path blob_path(const std::filesystem::path& game, const Sha256Digest& digest) {
  return blob_cache_folder(game) / hex_lower(digest);
}

void store_blob(const std::filesystem::path& game, const std::filesystem::path& file,
                const std::optional<Sha256Digest>& digest) {
  Sha256Digest sha{};
  if (digest) {
    sha = *digest;
  } else {
    auto hashed = sha256_file(file);
    if (!hashed) return;
    sha = hashed->sha256;
  }
  std::error_code ec;
  std::filesystem::create_directories(blob_cache_folder(game), ec);
  const auto blob = blob_path(game, sha);
  struct stat st {};
  if (::lstat(blob.c_str(), &st) != 0) copy_into_cache(file, blob);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, blob.c_str(), times, 0);
}

std::expected<bool, UpdateError> try_blob_cache(const std::filesystem::path& game, const PendingFile& pending,
                                                const std::filesystem::path& local,
                                                const std::filesystem::path& temp) {
  const auto blob = blob_path(game, pending.file.sha256);
  Fd in(::open(blob.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  bool good = false;
  {
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out && static_cast<std::uint64_t>(st.st_size) == pending.file.size) {
      RebuildWriter writer(out.get());
      bool short_source = false;
      FileDigest got;
      if (!writer.copy_from(in.get(), 0, pending.file.size, short_source) && !writer.finish(got) &&
          got.sha256 == pending.file.sha256 && got.size == pending.file.size && !sync_fd(out.get()))
        good = true;
    }
  }
  if (!good) {
    ::unlink(temp.c_str());
    ::unlink(blob.c_str());
    return false;
  }
  auto swapped = swap_in(game, pending, local, temp);
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return true;
}

void prune_cache(const std::filesystem::path& game, std::uint64_t limit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(blob_cache_folder(game), ec);
  if (ec) return;
  std::vector<CacheEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto entry = cache_entry(*it)) entries.push_back(std::move(*entry));
  }
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    if (a.size != b.size) return a.size < b.size;
    return a.path < b.path;
  });
  for (const auto& e : entries) {
    if (total <= limit) break;
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
}

}  // namespace obryn
