#pragma once
// Stand-in programs for children the launcher starts (steam, proton, the runtime's entry
// point): shell scripts that record how they were started, then behave as told.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obryn::test {

// What one start of a recording program saw.
struct Recorded {
  std::string cwd;
  std::vector<std::string> args;            // without the program itself
  std::map<std::string, std::string> env;
  std::string pid;
};

// Writes an executable script at `path` that records its start into `record_dir` as
// "<name>.<pid>" (written whole, then renamed into place), then runs `then` (shell text,
// e.g. "exit 3", "sleep 30", "kill -9 $$").
void write_recorder(const std::filesystem::path& path, const std::filesystem::path& record_dir,
                    const std::string& then = "exit 0");

// The records of program `name` in `record_dir`, waiting up to `timeout` for the first one.
std::vector<Recorded> records_of(const std::filesystem::path& record_dir, const std::string& name,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A Steam root at home/.local/share/Steam with the game installed (and its Proton prefix) and
// a "Proton 9.0" whose starts are recorded into `record_dir`, printing "started".
struct ProtonSteam {
  std::filesystem::path root;
  std::filesystem::path game;
};
ProtonSteam write_proton_steam(const std::filesystem::path& home, const std::filesystem::path& record_dir);

// A "pgrep" in home/bin that finds Steam running and nothing else, so that no test asks the
// real process list; answers the search path to give the program, with that folder first.
std::string path_with_steam_running(const std::filesystem::path& home);
// The same with Steam not running until the "steam" in home/bin, whose starts are recorded into
// `record_dir`, has been started and taken a second to come up.
std::string path_with_slow_steam(const std::filesystem::path& home, const std::filesystem::path& record_dir);

// Whether the process exists and is not a zombie.
bool process_alive(const std::string& pid);
// Whether the process exists as a zombie (ended, never waited for).
bool process_zombie(const std::string& pid);

}  // namespace obryn::test
