#pragma once
// One timed run of each tool, each in a child process of its own so that its peak memory
// can be read when it ends.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/manifest/manifest.hpp"

namespace obryn::bench {

struct RunResult {
  bool ok = false;
  double wall_s = 0;
  std::uint64_t peak_rss_kb = 0;  // the largest of the process and the children it waited for
  std::string error;              // why it failed, when !ok
};

// Runs `args` (args[0] looked up in PATH) with its output and errors in `log`; it succeeded
// when it exits with 0.
RunResult run_program(const std::vector<std::string>& args, const std::filesystem::path& log);

// Brings the install in `game` (recorded as the old version beforehand) to `manifest` from
// the mirror at `base_url`, with the launcher's own settings, in a forked child. The time is
// the child's own of the update alone.
RunResult run_engine(const std::filesystem::path& game, const Manifest& manifest, const std::string& base_url);

}  // namespace obryn::bench
