#include "core/update/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/file_id.hpp"
#include "core/update/blob_cache.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

bool exists_following(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0;
}

bool is_folder(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Only a regular file of our own at the place holds old contents worth keeping: a link is
// replaced itself and what it points to is never read, nor is a FIFO, a device or a folder.
void keep_old_contents(Disk& disk, const GameDir& game, const PendingFile& pending, const Located& place) {
  struct stat st {};
  if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    store_blob(disk, game, place.dir.get(), place.name, pending.digest);
}

std::string aside_name(const Located& place) { return aside_name_for(place.name); }

// A folder at a file's place is not ours to delete, and a rename cannot put a file over it:
// it moves to the aside name with everything in it. Answers why that failed, if it did.
std::error_code move_folder_aside(Disk& disk, const Located& place) {
  if (!is_folder(place.dir.get(), place.name)) return {};
  const auto aside = aside_name(place);
  // Only the launcher makes a name with the aside suffix: a file there is a previous swap's. A
  // rename cannot put a folder over it, so it goes first; a folder there stays (unlinkat refuses
  // it) and the rename's failure says so.
  if (auto ec = disk.unlink_file_at(place.dir.get(), aside); ec && !is_absent(ec) && ec != std::errc::is_a_directory)
    return ec;
  return disk.rename_at(place.dir.get(), place.name, place.dir.get(), aside);
}

// The game cannot be holding a folder open the way it holds a file: the user has to move it.
UpdateError folder_in_the_way(const PendingFile& pending, const Located& place, const std::error_code& why) {
  return UpdateError::disk(pending.file.path + ": a folder stands where this file belongs and could not be moved aside to " +
                           aside_name(place) + " (" + why.message() +
                           "). Move that folder out of the game folder, then run the update again.");
}

// A rename acts on names, and another process can put a link, another file or a FIFO under a
// name at any time: the temporary's name must hold the file that was written and verified
// before it is renamed, and the file's own name must hold it after, each as the file's only
// name: a second one, made while it was written, would let its contents change after they were
// verified.
UpdateError replaced_while_placing(const PendingFile& pending) {
  return UpdateError::disk(pending.file.path +
                           " was replaced while the update was putting it in place, so the update stopped. Run the "
                           "update again.");
}

// Whatever stands at the temporary's name is not what was verified: it goes, never into place.
std::expected<void, UpdateError> temp_not_written(const PendingFile& pending, const Located& place) {
  remove_temp(place);
  return std::unexpected(replaced_while_placing(pending));
}

// The new name is in place for good only once its folder is flushed: a run that cannot flush it
// is not done.
std::expected<void, UpdateError> placed(Disk& disk, const PendingFile& pending, const Located& place, int written) {
  if (!holds_opened(place.dir.get(), place.name, written)) return std::unexpected(replaced_while_placing(pending));
  if (auto ec = disk.sync(place.dir.get()))
    return std::unexpected(UpdateError::disk(pending.file.path + ": its folder cannot be flushed: " + ec.message()));
  return {};
}

}  // namespace

std::string aside_name_for(std::string_view name) {
  std::string aside(name);
  aside += kAsideSuffix;
  return aside;
}

std::string temp_name_for(std::string_view name) {
  std::string temp(name);
  temp += kRebuildTempSuffix;
  return temp;
}

std::expected<UniqueFd, std::error_code> create_temp(const Located& place) {
  return create_fresh_at(place.dir.get(), temp_name_for(place.name));
}

void remove_temp(const Located& place) { ::unlinkat(place.dir.get(), temp_name_for(place.name).c_str(), 0); }

std::expected<void, UpdateError> swap_in(Disk& disk, const GameDir& game, const PendingFile& pending,
                                         const Located& place, int written) {
  keep_old_contents(disk, game, pending, place);
  const auto aside_error = move_folder_aside(disk, place);
  const auto temp = temp_name_for(place.name);
  if (!holds_opened(place.dir.get(), temp, written)) return temp_not_written(pending, place);
  if (auto ec = disk.rename_at(place.dir.get(), temp, place.dir.get(), place.name)) {
    if (is_folder(place.dir.get(), place.name)) return std::unexpected(folder_in_the_way(pending, place, aside_error ? aside_error : ec));
    return std::unexpected(UpdateError::disk(ec));
  }
  return placed(disk, pending, place, written);
}

std::expected<void, UpdateError> swap_in_with_fallback(Disk& disk, const GameDir& game,
                                                       const PendingFile& pending, const Located& place,
                                                       int written) {
  keep_old_contents(disk, game, pending, place);
  const int dir = place.dir.get();
  const auto temp = temp_name_for(place.name);
  // A previous swap's file at the aside name is replaced by the rename to it.
  const auto aside = aside_name(place);

  if (!holds_opened(dir, temp, written)) return temp_not_written(pending, place);
  auto first = disk.rename_at(dir, temp, dir, place.name);
  if (!first) return placed(disk, pending, place, written);
  std::error_code aside_error;
  if (exists_following(dir, place.name)) {
    aside_error = disk.rename_at(dir, place.name, dir, aside);
    if (!aside_error) {
      if (!holds_opened(dir, temp, written)) return temp_not_written(pending, place);
      if (!disk.rename_at(dir, temp, dir, place.name)) {
        // The old file is in the blob cache already: its aside name is a temporary no run
        // that ends well leaves behind. A folder moved there is the player's and stays.
        if (auto ec = disk.unlink_file_at(dir, aside); ec && !is_absent(ec) && ec != std::errc::is_a_directory)
          return std::unexpected(UpdateError::disk(pending.file.path + std::string(kAsideSuffix) + ": cannot be deleted: " + ec.message()));
        return placed(disk, pending, place, written);
      }
    }
  }
  ::unlinkat(dir, temp.c_str(), 0);
  if (is_folder(dir, place.name)) return std::unexpected(folder_in_the_way(pending, place, aside_error ? aside_error : first));
  return std::unexpected(
      UpdateError::disk(pending.file.path + ": " + first.message() + " (is the game running?)"));
}

}  // namespace obryn
