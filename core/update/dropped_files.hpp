#pragma once
// The files an install's record lists that its new version no longer ships.
#include <cstdint>
#include <expected>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

struct DroppedFiles {
  std::uint64_t removed = 0;    // files deleted
  std::vector<KeptAside> kept;   // files the player changed, left where they are
};

// For each file `old` records that `manifest` does not list: a regular file holding bytes the
// launcher placed there (launcher_wrote) goes into the blob cache and is deleted, its folder
// flushed; one the player changed since stays where it is, is told in `kept` and written to the
// log; anything that is no regular file (or nothing) is left alone. The first file that cannot
// be read, deleted or whose folder cannot be flushed is the answer naming it; the files before it
// are seen to, and the record (which still lists the rest) lets the next run see to the others.
std::expected<DroppedFiles, UpdateError> remove_dropped_files(const GameDir& game, const State& old,
                                                              const Manifest& manifest, Disk& disk);

}  // namespace obryn
