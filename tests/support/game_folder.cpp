/*
 * Builds a temporary root holding two sibling folders, "game" for the test's files and "outside"
 * as a canary; each helper takes paths relative to the game folder, and outside_snapshot records
 * the canary's whole contents for comparison after a run.
 */
#include "tests/support/game_folder.hpp"

#include "core/hash/sha256.hpp"

#include <system_error>

namespace obryn::test {

std::string recorded_digest(const std::filesystem::path& file, std::string_view absent) {
  std::error_code ec;
  // symlink_status does not follow links, so a link, even to a regular file, answers `absent`.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::string(absent);
  return to_hex(sha256(read_file(file)));
}

// root_ is declared before game_ and outside_, so its path exists when they are built.
GameFolder::GameFolder() : game_(root_.path() / "game"), outside_(root_.path() / "outside") {
  std::filesystem::create_directories(game_);
  std::filesystem::create_directories(outside_);
}

std::filesystem::path GameFolder::file(std::string_view rel, std::string_view bytes) const {
  auto p = game_ / rel;
  write_file(p, bytes);
  return p;
}

void GameFolder::folder(std::string_view rel) const { std::filesystem::create_directories(game_ / rel); }

void GameFolder::link(std::string_view rel, const std::filesystem::path& target) const {
  auto p = game_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::create_symlink(target, p);
}

bool GameFolder::has(std::string_view rel) const {
  std::error_code ec;
  // An entry whose status cannot be read counts as absent.
  return std::filesystem::symlink_status(game_ / rel, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

std::string GameFolder::read(std::string_view rel) const { return read_file(game_ / rel); }

std::map<std::string, std::string> GameFolder::outside_snapshot() const {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(outside_)) {
    auto rel = e.path().lexically_relative(outside_).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

}  // namespace obryn::test
