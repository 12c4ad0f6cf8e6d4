#pragma once
// Edits of the launch configurations' injected list that keep the game files' record of each
// rewritten file exact, whenever a step is cut.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/fs/game_dir.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// Sees to what a step cut while it rewrote a launch configuration left: the temporaries of
// that rewrite ("{file}.obryntmp.{random}" beside each launch configuration) and of the game
// files' record ("state.tmp.{random}") go, and a launch configuration whose record entry was
// marked before its rewrite (size and time 0, the digest kept) gets its real size and time.
// Nothing else is touched. A listing, an unlink, a read or the record's write that fails is the
// answer naming it.
std::expected<void, UpdateError> settle_launch_configs(const GameDir& game, Disk& disk);

// Adds (`on`) or removes the library `name` in every launch configuration of the game folder
// (set_injected's edit), through `disk`: first settle_launch_configs, then, when the game files'
// record lists a file about to change, that entry is marked in the record, the file is replaced
// (flushed, renamed, its folder flushed), and the record takes the file's new size and time.
// Cut anywhere, the next call completes the record. Answers the names of the files rewritten;
// the first part that fails is the answer, naming the file.
std::expected<std::vector<std::string>, UpdateError> set_injected_recorded(const GameDir& game, std::string_view name,
                                                                           bool on, Disk& disk);

}  // namespace obryn
