#pragma once
// What starting the game needs from the process's surroundings, read once at start (the
// environment is never changed while threads run). Tests point it at fake programs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/proc/child_process.hpp"
#include "core/proc/process_runner.hpp"
#include "core/proton/proton.hpp"

namespace obryn {

struct LaunchServices {
  // Where "steam" and the catalogue's start program are looked up.
  std::string search_path = launcher_search_path();
  // The environment every child starts from.
  std::vector<std::string> environment = environment_snapshot();
  // Process-list queries (pgrep).
  std::shared_ptr<ProcessRunner> queries = std::make_shared<PosixProcessRunner>(search_path);
  std::filesystem::path system_compat_tools{std::string(kSystemCompatTools)};
};

}  // namespace obryn
