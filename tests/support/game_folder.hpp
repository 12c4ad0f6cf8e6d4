#pragma once
// A throw-away game folder for file-system tests, with a canary folder beside it that
// nothing may ever touch.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace obryn::test {

// The digest a record gives the file at `file`, as an install that wrote it records it (lower-case
// hex); `absent` when no regular file is there.
std::string recorded_digest(const std::filesystem::path& file, std::string_view absent);

class GameFolder {
 public:
  GameFolder();

  const std::filesystem::path& path() const { return game_; }
  // A folder outside the game folder, for links that point out of it.
  const std::filesystem::path& outside() const { return outside_; }
  std::filesystem::path operator/(std::string_view rel) const { return game_ / rel; }

  // Writes a file below the game folder (parents created); answers its full path.
  std::filesystem::path file(std::string_view rel, std::string_view bytes = "x") const;
  void folder(std::string_view rel) const;
  // A symbolic link at `rel` pointing at `target` (taken as given).
  void link(std::string_view rel, const std::filesystem::path& target) const;
  // The entry exists (a link counts, even a broken one).
  bool has(std::string_view rel) const;
  std::string read(std::string_view rel) const;
  // Every entry below outside() with its contents ("<dir>" for folders), to show that a run
  // changed nothing there.
  std::map<std::string, std::string> outside_snapshot() const;

 private:
  TempDir root_;
  std::filesystem::path game_;
  std::filesystem::path outside_;
};

}  // namespace obryn::test
