#pragma once
// The folders below the game folder a run keeps open while it looks files up, so that a file's
// status costs one look-up in its folder instead of a walk from the game folder. Files come in
// path order: what is held is the way down to the folder of the last file looked up (each level
// opened from the one above it, one real folder at a time, never through a link, as GameDir
// opens it), so a next file in the same folder or a sibling folder opens little or nothing. The
// way is held only to a few levels, so a run holds a small number of descriptors whatever the
// size and shape of the tree. A folder that cannot be opened is not remembered and is tried
// again when asked next.
//
// Not for use by two threads at once.
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

class HeldFolders {
 public:
  // Past this depth, only the folder itself is held, opened from the deepest level held.
  static constexpr std::size_t kHeldLevels = 16;

  explicit HeldFolders(const GameDir& game) : game_(game) {}

  // What GameDir::file_status answers for `rel`: the status of the regular file there, with no
  // link at any piece of the path; none for anything else.
  std::optional<struct stat> file_status(std::string_view rel);

 private:
  struct Level {
    std::string path;  // below the game folder, "a/b"
    UniqueFd fd;
  };

  // The descriptor of the folder `rel` ("" for the game folder), or -1.
  int folder(std::string_view rel);
  // The folder `rel`, opened from the deepest level held on its way.
  int open_way(std::string_view rel);

  const GameDir& game_;
  std::vector<Level> way_;  // each level the folder above the next, at most kHeldLevels
  UniqueFd deep_;           // a folder below the last level held
  std::string last_;        // the folder `last_fd_` is
  int last_fd_ = -1;
  std::string name_;  // the last piece, NUL-ended for the look-up
};

}  // namespace obryn
