#include "core/update/place.hpp"

#include <cerrno>
#include <string>

namespace obryn {

std::expected<Located, UpdateError> open_place(const GameDir& game, std::string_view rel) {
  auto at = game.locate(rel, true);
  if (at) return std::move(*at);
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
  const auto slash = rel.rfind('/');
  const std::string folder(slash == rel.npos ? rel : rel.substr(0, slash));
  return std::unexpected(UpdateError::disk(folder + " was moved or replaced while the update was writing to it, so "
                                                    "the update stopped. Run the update again."));
}

}  // namespace obryn
