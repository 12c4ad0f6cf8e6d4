#pragma once
// Whether the game runs right now, asked of the system's process list.
#include <sys/types.h>

#include <string_view>
#include <vector>

#include "core/proc/process_runner.hpp"

namespace obryn {

// An extended regular expression matched against whole command lines, ignoring case: the
// game's executable anywhere, or the mod's executable right after a slash or backslash.
inline constexpr std::string_view kGameProcessPattern = "dow2\\.exe|[\\\\/]obryn\\.exe";

// What the guard answers while the game runs.
inline constexpr std::string_view kGameBusyText =
    "the game is running: close it to change add-ons or update";

// True exactly when pgrep finds a matching process and ends with status 0; a missing
// pgrep, any other status or a signal all count as not running. Blocks until pgrep ends.
bool is_game_running(ProcessRunner& runner);
// The same through a PosixProcessRunner over the launcher's PATH.
bool is_game_running();

// The ids pgrep lists for the pattern (for diagnostics); empty when it cannot run.
std::vector<pid_t> game_process_ids(ProcessRunner& runner);

}  // namespace obryn
