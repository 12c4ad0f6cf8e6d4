#pragma once
// Temporaries that a run killed part-way (a crash, a power cut, SIGKILL) leaves behind. Each
// run clears those of its own install before it writes new ones, so they never pile up.
#include <string_view>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/state.hpp"

namespace obryn {

// Whether `entry` is a name the launcher gives a temporary or an aside copy of the file `file`
// in the same folder (is what remove_leftover_temporaries removes). A player's "{file}.old",
// ".bak" or the like is not.
bool is_leftover_of(std::string_view entry, std::string_view file);

// Removes, inside the game folder and never through a link at any piece of the path:
// "{file}.obrynupd", "{file}.obrynold" (the delta swap's aside name) and the temporaries a cut copy left ("{file}.obryncopy.{random}",
// copy_temp_prefix) beside every file of `manifest` and of `old` (the install's state before
// the run), and write_state's temporaries of this install's own state file in the state
// folder. Only entries of exactly these names go, each as a file (a link, never what it
// points to; a FIFO or other node without being opened); whatever else shares the folders
// (other installs' temporaries, look-alike names, folders) stays. The state a cut run left
// names every file that run may have written (pending_record.hpp), so its temporaries are
// among these. Folders are listed through `disk`. Failures are passed over: a leftover that
// cannot go is tried again by the next run.
void remove_leftover_temporaries(const GameDir& game, const InstallTarget& target, const Manifest& manifest,
                                 const State& old, Disk& disk = real_disk());

}  // namespace obryn
