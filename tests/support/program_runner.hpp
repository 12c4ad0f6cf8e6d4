#pragma once
// Starting and stopping helper processes for the whole-program tests: argv and envp built
// explicitly, no shell, output captured to a file.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace obryn::test {

// The current environment with `overrides` replacing or adding variables, as "NAME=value".
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

class ChildProcess {
 public:
  // Starts `argv[0]` (an absolute path) in a process group of its own, stdout and stderr
  // appended to `log`.
  static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& envp,
                                                        const std::filesystem::path& log);
  ChildProcess() = default;  // no process
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // SIGTERM to the whole group, SIGKILL after `grace_ms`; returns the wait status, or -1.
  int stop(int grace_ms = 3000);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace obryn::test
