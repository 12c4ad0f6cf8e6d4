#include "core/update/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/update/blob_cache.hpp"
#include "core/update/state.hpp"

namespace obryn {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Only a regular file of our own at the place holds old contents worth keeping: a link is
// replaced itself and what it points to is never read, nor is a FIFO, a device or a folder.
void keep_old_contents(const std::filesystem::path& game, const PendingFile& pending,
                       const std::filesystem::path& local) {
  struct stat st {};
  if (::lstat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) store_blob(game, local, pending.digest);
}

std::filesystem::path aside_path(const std::filesystem::path& local) {
  std::filesystem::path aside = local;
  aside += ".old";
  return aside;
}

// A folder at a file's place is not ours to delete, and a rename cannot put a file over it:
// it moves to the aside name with everything in it. When that fails, the swap's own rename
// then fails on the folder and says so.
void move_folder_aside(Disk& disk, const std::filesystem::path& local) {
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const auto aside = aside_path(local);
  ::unlink(aside.c_str());
  (void)disk.rename(local, aside);
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& local) {
  std::filesystem::path temp = local;
  temp += kRebuildTempSuffix;
  return temp;
}

std::expected<UniqueFd, std::error_code> create_temp(const std::filesystem::path& temp) {
  auto parent = temp.parent_path();
  UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(last_error());
  return create_fresh_at(folder.get(), temp.filename().string());
}

void sync_parent(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, UpdateError> swap_in(Disk& disk, const std::filesystem::path& game, const PendingFile& pending,
                                         const std::filesystem::path& local, const std::filesystem::path& temp) {
  keep_old_contents(game, pending, local);
  move_folder_aside(disk, local);
  if (auto ec = disk.rename(temp, local)) return std::unexpected(UpdateError::disk(ec));
  sync_parent(local);
  return {};
}

std::expected<void, UpdateError> swap_in_with_fallback(Disk& disk, const std::filesystem::path& game,
                                                       const PendingFile& pending,
                                                       const std::filesystem::path& local,
                                                       const std::filesystem::path& temp) {
  keep_old_contents(game, pending, local);
  const auto aside = aside_path(local);
  ::unlink(aside.c_str());

  auto first = disk.rename(temp, local);
  if (!first) {
    sync_parent(local);
    return {};
  }
  if (exists_following(local) && !disk.rename(local, aside) && !disk.rename(temp, local)) {
    sync_parent(local);
    return {};
  }
  ::unlink(temp.c_str());
  return std::unexpected(
      UpdateError::disk(pending.file.path + ": " + first.message() + " (is the game running?)"));
}

}  // namespace obryn
