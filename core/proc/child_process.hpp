#pragma once
// Children that outlive the call that started them: the game through Proton, Steam, the
// catalogue's start command. Same rules as ProcessRunner (argv only, an explicit environment,
// default signals, none of our descriptors) and one more: every child is waited for by someone,
// so none is ever left as a zombie.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proc/process_runner.hpp"

namespace obryn {

struct ChildSpec {
  // argv[0] without a slash is looked up on the search path given to start_child.
  std::vector<std::string> argv;
  // The child's whole environment as NAME=value entries; none keeps the launcher's own.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // Descriptors that become the child's standard output and error; -1 keeps the launcher's.
  // Standard input is always the launcher's.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A session of its own, so the child is not hit by signals meant for the launcher's
  // terminal or process group (Steam outlives us).
  bool new_session = false;
};

// Owns one started child until it is waited for or handed to a background reaper.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child nobody waited for is handed to the reaper.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Blocks until the child ends. Fails with the system's text when it cannot be waited for.
  std::expected<ProcessExit, std::string> wait();
  // Never waited for by the caller: a background thread collects its end.
  void detach();

 private:
  pid_t pid_ = -1;
};

// Starts the program; fails with the system's error text ("No such file or directory" for a
// program missing from the search path).
std::expected<ChildProcess, std::string> start_child(const ChildSpec& spec,
                                                     std::string_view search_path);

// The launcher's environment as NAME=value entries (read only; nothing here changes it).
std::vector<std::string> environment_snapshot();

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(const ProcessExit& exit);

}  // namespace obryn
