/*
 * Opens the folder a queued file is written in through the game folder, and later checks that this
 * folder, and the game folder's path, still lead to what was opened. Each failure becomes an
 * UpdateError whose text names the folder and tells the player to run the update again or what to
 * change.
 */
#include "core/update/place.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/fs/file_id.hpp"

namespace obryn {
namespace {

UpdateError moved_or_replaced(const std::string& folder) {
  return UpdateError::disk(folder + " was moved or replaced while the update was writing to it, so the update stopped. "
                                    "Run the update again.");
}

}  // namespace

std::expected<Located, UpdateError> open_place(const GameDir& game, std::string_view rel) {
  auto at = game.locate(rel, true);
  if (at) return std::move(*at);
  // The link check runs only after locating failed, so a refused link gets its own advice instead
  // of the generic error text.
  if (auto link = game.linked_folder(rel)) {
    return std::unexpected(UpdateError::disk(
        *link + " in the game folder is a link to another place. The launcher does not follow links inside the "
                "game folder: put the folder itself at " +
        *link + " instead of the link, then run the update again."));
  }
  return std::unexpected(UpdateError::disk(std::string(rel) + ": " + at.error().message()));
}

std::expected<void, UpdateError> confirm_place(const GameDir& game, std::string_view rel, const Located& place) {
  if (game.still_holds(rel, place.dir.get())) return {};
  const auto cut = split_folder_name(rel);
  // The folder part of `rel` is named when there is one; a file at the top, such as "x.dat", names
  // `rel` itself.
  return std::unexpected(moved_or_replaced(std::string(cut && !cut->folder.empty() ? cut->folder : rel)));
}

std::expected<void, UpdateError> confirm_game_folder(const GameDir& game) {
  // Followed as when the run opened it: the user may have chosen a link to the folder.
  struct stat at_path {};
  const auto held = fd_status(game.fd());
  // The identity file_id_of gives for the path, followed by stat, must equal the held
  // descriptor's; a failing stat or fd_status counts as moved.
  if (::stat(game.path().c_str(), &at_path) == 0 && held && file_id_of(at_path) == file_id_of(*held)) return {};
  return std::unexpected(moved_or_replaced(game.path().string()));
}

}  // namespace obryn
