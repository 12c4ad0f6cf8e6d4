#include "core/update/blob_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fs/file_id.hpp"
#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/rebuild_writer.hpp"
#include "core/update/state.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

constexpr std::string_view kCacheRel = ".obryn_cache";
// A blob is copied in steps of this size, each followed by a word to the caller: a large file
// from a slow disk then moves the bar like a download does. Whole blocks, so the kernel may
// still share them rather than copy.
constexpr std::uint64_t kBlobCopyStep = 1u << 20;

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

// The opened file itself becomes the blob, and only while it is the one file its name holds
// with no other name: otherwise another process could have given it a name outside the game
// folder (and removed ours), and the cache would share, and later touch, that outside file.
// The name is compared before the link and again after it, because that can happen in
// between too; a link that turns out not to be ours alone is taken back. Linked by the
// descriptor, so the blob is the very contents that were hashed.
bool link_own(Disk& disk, const OpenedFile& in, int dir, const std::string& name, int cache, const std::string& blob) {
  const FileId id = file_id_of(in.st);
  if (!holds_opened(dir, name, in.fd.get())) return false;
  if (disk.link_at(in.fd.get(), cache, blob)) return false;
  if (holds_opened(dir, name, in.fd.get(), 2) && name_holds(cache, blob, id)) return true;
  if (name_holds(cache, blob, id)) ::unlinkat(cache, blob.c_str(), 0);
  return false;
}

const struct timespec kYoung[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};

void copy_into_cache(Disk& disk, const OpenedFile& in, int dir, const std::string& name, int cache,
                     const std::string& blob) {
  // A file that is about to be replaced or deleted and has no other name can simply become
  // the blob: no bytes move. Readers of the cache verify what they take, so a blob that later
  // differs from its name is dropped rather than used.
  if (link_own(disk, in, dir, name, cache, blob)) {
    ::futimens(in.fd.get(), kYoung);
    return;
  }
  if (::lseek(in.fd.get(), 0, SEEK_SET) != 0) return;
  UniqueFd out(::openat(cache, blob.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return;
  if (!copy_contents(in.fd.get(), out.get())) ::unlinkat(cache, blob.c_str(), 0);
}

// A blob already there is made young only when it is a file of the cache's own: a name in the
// cache that holds a link, or a file that also has a name elsewhere, is not ours to touch.
void make_young(int cache, const std::string& blob) {
  auto own = open_regular_at(cache, blob, Links::refuse);
  if (own && own->st.st_nlink == 1) ::futimens(own->fd.get(), kYoung);
}

}  // namespace

std::filesystem::path blob_cache_folder(const std::filesystem::path& game) { return game / kCacheRel; }

void store_blob(Disk& disk, const GameDir& game, int dir, const std::string& name,
                const std::optional<Sha256Digest>& digest) {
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
  if (entry_status(cache.get(), blob))
    make_young(cache.get(), blob);
  else
    copy_into_cache(disk, *in, dir, name, cache.get(), blob);
}

std::expected<bool, UpdateError> try_blob_cache(Disk& disk, const GameDir& game, const PendingFile& pending,
                                                const Located& place, const CopyProgress& copied) {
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
  UniqueFd written;
  if (!blob_bad) {
    auto out = create_temp(place);
    if (out) {
      written = std::move(*out);
      RebuildWriter writer(disk, written.get(), buffer_for(pending.file.size));
      bool short_source = false;
      std::error_code copy_error;
      for (std::uint64_t at = 0; at < pending.file.size && !copy_error;) {
        const std::uint64_t step = std::min(kBlobCopyStep, pending.file.size - at);
        copy_error = writer.copy_from(in.get(), at, step, short_source);
        at += step;
        if (!copy_error && copied) copied(at);
      }
      FileDigest got;
      if (copy_error) {
        blob_bad = short_source;
      } else if (!writer.finish(got)) {
        if (got.sha256 != pending.file.sha256 || got.size != pending.file.size)
          blob_bad = true;
        else
          good = !disk.sync(written.get());
      }
    }
  }
  if (!good) {
    remove_temp(place);
    if (blob_bad) ::unlinkat(cache.get(), blob.c_str(), 0);
    return false;
  }
  auto swapped = swap_in(disk, game, pending, place, written.get());
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return true;
}

void prune_cache(const GameDir& game, std::uint64_t limit) {
  UniqueFd cache = open_cache(game, false);
  if (!cache) return;
  // Only the cache's own blobs are at stake: a folder that cannot be listed is pruned next time.
  auto listing = DirListing::adopt_checked(::fcntl(cache.get(), F_DUPFD_CLOEXEC, 0));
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
