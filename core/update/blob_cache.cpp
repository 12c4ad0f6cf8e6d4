#include "core/update/blob_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/rebuild_writer.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

constexpr std::string_view kCacheRel = ".obryn_cache";

// The cache folder itself, never through a link: a ".obryn_cache" that points elsewhere
// would let the pruning delete, and the storing write, outside the game folder.
UniqueFd open_cache(const GameDir& game, bool create) {
  auto folder = game.open_folder(kCacheRel, create);
  if (!folder) return {};
  return std::move(*folder);
}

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

// The opened file itself becomes the blob: linked by its descriptor, so a name swapped for a
// link to some other file after it was opened cannot put that file into the cache.
bool link_opened(int fd, int cache, const std::string& blob) {
  return ::linkat(AT_FDCWD, pinned_path(fd).c_str(), cache, blob.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void copy_into_cache(const OpenedFile& in, int cache, const std::string& blob) {
  // A file that is about to be replaced or deleted and has no other name can simply become
  // the blob: no bytes move. Readers of the cache verify what they take, so a blob that later
  // differs from its name is dropped rather than used.
  struct stat st {};
  if (::fstat(in.fd.get(), &st) == 0 && st.st_nlink == 1 && link_opened(in.fd.get(), cache, blob)) return;
  if (::lseek(in.fd.get(), 0, SEEK_SET) != 0) return;
  UniqueFd out(::openat(cache, blob.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return;
  if (!copy_contents(in.fd.get(), out.get())) ::unlinkat(cache, blob.c_str(), 0);
}

}  // namespace

std::filesystem::path blob_cache_folder(const std::filesystem::path& game) { return game / kCacheRel; }

void store_blob(const GameDir& game, int dir, const std::string& name, const std::optional<Sha256Digest>& digest) {
  // A link at the file's place is not the file: what it points to is never read.
  auto in = open_regular_at(dir, name, Links::refuse);
  if (!in) return;
  Sha256Digest sha{};
  if (digest) {
    sha = *digest;
  } else {
    auto hashed = sha256_file(::fcntl(in->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!hashed) return;
    sha = hashed->sha256;
  }
  UniqueFd cache = open_cache(game, true);
  if (!cache) return;
  const std::string blob = hex_lower(sha);
  struct stat st {};
  if (::fstatat(cache.get(), blob.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) copy_into_cache(*in, cache.get(), blob);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(cache.get(), blob.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::expected<bool, UpdateError> try_blob_cache(Disk& disk, const GameDir& game, const PendingFile& pending,
                                                const Located& place) {
  UniqueFd cache = open_cache(game, false);
  if (!cache) return false;
  const std::string blob = hex_lower(pending.file.sha256);
  UniqueFd in(::openat(cache.get(), blob.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  // Only a blob whose contents fail the check is dropped; when our own temporary cannot be
  // written the blob is as good as before and stays for the next run.
  bool blob_bad = static_cast<std::uint64_t>(st.st_size) != pending.file.size;
  bool good = false;
  if (!blob_bad) {
    auto out = create_temp(place);
    if (out) {
      RebuildWriter writer(disk, out->get());
      bool short_source = false;
      FileDigest got;
      if (writer.copy_from(in.get(), 0, pending.file.size, short_source)) {
        blob_bad = short_source;
      } else if (!writer.finish(got)) {
        if (got.sha256 != pending.file.sha256 || got.size != pending.file.size)
          blob_bad = true;
        else
          good = !disk.sync(out->get());
      }
    }
  }
  if (!good) {
    remove_temp(place);
    if (blob_bad) ::unlinkat(cache.get(), blob.c_str(), 0);
    return false;
  }
  auto swapped = swap_in(disk, game, pending, place);
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return true;
}

void prune_cache(const GameDir& game, std::uint64_t limit) {
  UniqueFd cache = open_cache(game, false);
  if (!cache) return;
  auto listing = DirListing::adopt(::fcntl(cache.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing) return;
  struct Entry {
    FileTime mtime;
    std::uint64_t size;
    std::string name;
  };
  std::vector<Entry> entries;
  while (auto name = listing->next_raw()) {
    struct stat st {};
    if (::fstatat(cache.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    entries.push_back(Entry{FileTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since)),
                            static_cast<std::uint64_t>(st.st_size), std::move(*name)});
  }
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    if (a.size != b.size) return a.size < b.size;
    return a.name < b.name;
  });
  for (const auto& e : entries) {
    if (total <= limit) break;
    if (::unlinkat(cache.get(), e.name.c_str(), 0) == 0) total -= e.size;
  }
}

}  // namespace obryn
