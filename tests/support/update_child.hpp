#pragma once
// Starts the test program tests/core/update_child_main.cpp for one update run that kills itself
// part-way, or one step of an add-on's that its first write ends: cut as a crash or a power cut
// would cut it.
#include <filesystem>
#include <string>
#include <vector>

namespace obryn::test {

struct KilledRun {
  std::string program;              // the update_child program's path
  std::filesystem::path game;
  std::string mirror;               // the mirror's base address
  std::string manifest;             // the manifest's bytes
  std::string kill_writing;         // the file name whose first write kills the run...
  std::string once_placed;          // ...once this game file (relative) exists
  std::string addon;                // an add-on id: its record instead of the game files'
};

// "killed" when the run died of its SIGKILL, else how it ended.
std::string run_killed(const KilledRun& run);

// Runs the update_child program's take-out or backup form (`args` after the program's path);
// "cut" when its first write into a file ended it, else how it ended.
std::string run_cut_at_first_write(const std::string& program, std::vector<std::string> args);

// Runs the update_child program's take-out or backup form (`args` after "few-fds LEFT
// ANSWER_FILE") with only `left` descriptors left to open; the step's answer ("ok" or the error's
// display text), else how the program ended.
std::string run_with_few_descriptors(const std::string& program, int left, std::vector<std::string> args);

// Runs the update_child program's kill-at form: the step (`args` after "kill-at N") killed just
// before its `nth` call that changes the disk. "killed", or "ended" when the step made fewer.
std::string run_killed_at_call(const std::string& program, int nth, std::vector<std::string> args);

}  // namespace obryn::test
