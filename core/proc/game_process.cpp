/*
 * Asks pgrep, through a ProcessRunner, for processes whose whole command line matches
 * kGameProcessPattern ignoring case, then reads either its status or the ids it prints.
 */
#include "core/proc/game_process.hpp"

#include <charconv>
#include <string>

namespace obryn {
namespace {

ProcessSpec pgrep_spec() {
  ProcessSpec spec;
  spec.argv = {"pgrep", "-fi", std::string(kGameProcessPattern)};
  // Keeps 64 KiB of pgrep output; anything more is read and dropped.
  spec.max_output = 64u << 10;
  return spec;
}

}  // namespace

bool is_game_running(ProcessRunner& runner) {
  const auto result = runner.run(pgrep_spec());
  return result && result->success();
}

bool is_game_running() {
  PosixProcessRunner runner;
  return is_game_running(runner);
}

std::vector<pid_t> game_process_ids(ProcessRunner& runner) {
  std::vector<pid_t> ids;
  const auto result = runner.run(pgrep_spec());
  if (!result || !result->success()) return ids;
  std::string_view rest = result->output;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    pid_t id = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
    // Keeps only lines that parse completely as a number, so empty or partial lines are skipped.
    if (ec == std::errc() && end == line.data() + line.size()) ids.push_back(id);
  }
  return ids;
}

}  // namespace obryn
