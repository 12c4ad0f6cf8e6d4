#pragma once
// What a step did with the player's files beside its own work, told to the player by whichever
// step did it (the sync, a switch-off, Play's guard, a retirement, the removal).
#include <string>
#include <system_error>

namespace obryn {

// A file the player changed since an add-on wrote it: it stays, and the copy it had replaced went
// aside.
struct KeptAside {
  std::string path;   // the player's newer file, which stays
  std::string where;  // the folder below the game folder that holds the copy it had replaced
  // Where the newer file went after all, when a later part of the same step moved it (the
  // removal empties the mod's folders): the folder below the game folder, "" while it stays.
  std::string moved_to = {};
  friend bool operator==(const KeptAside&, const KeptAside&) = default;
};

// A file a move aside left where it was, and why.
struct NotMoved {
  std::string path;
  std::error_code error;
  friend bool operator==(const NotMoved&, const NotMoved&) = default;
};

}  // namespace obryn
