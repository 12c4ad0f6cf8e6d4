#pragma once
// The launcher's own process among those a whole-program test starts.
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace obryn::test {

// The launcher itself (not the driver, not its web processes): the built program's binary with
// `home` in its environment. Nothing once it has ended and been reaped.
inline std::optional<pid_t> launcher_pid(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path program = fs::canonical(OBRYN_PROGRAM_PATH, ec);
  const std::string home_var = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != program || link_ec) continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(env, var, '\0'))
      if (var == home_var) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

}  // namespace obryn::test
