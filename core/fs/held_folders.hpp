#pragma once
// The folders below the game folder kept open for one run, so that a file's status costs one
// look-up in its folder instead of a walk from the game folder. Each folder is opened once the
// way GameDir opens it (one real folder at a time, never through a link); a folder that cannot
// be opened is not remembered and is tried again when asked next.
//
// Not for use by two threads at once.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/fs/game_dir.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

class HeldFolders {
 public:
  explicit HeldFolders(const GameDir& game) : game_(game) {}

  // What GameDir::file_status answers for `rel`: the status of the regular file there, with no
  // link at any piece of the path; none for anything else.
  std::optional<struct stat> file_status(std::string_view rel);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // The descriptor of the folder `rel` ("" for the game folder), or -1.
  int folder(std::string_view rel);

  const GameDir& game_;
  std::unordered_map<std::string, UniqueFd, TextHash, std::equal_to<>> held_;
  std::string name_;  // the last piece, NUL-ended for the look-up
};

}  // namespace obryn
