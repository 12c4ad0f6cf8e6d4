/*
 * Starts long-lived children with posix_spawn and makes sure each one is reaped. start_child
 * prepares the spawn file actions and attributes, then wraps the pid in a ChildProcess. That owner
 * either blocks in wait or, on detach, move-assignment or destruction, hands the pid to
 * spawn_detached to be waited for in the background. Both paths set pid_ to -1 first, so each pid
 * is waited for once.
 */
#include "core/proc/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/proc/spawn_parts.hpp"
#include "core/util/threads.hpp"

extern char** environ;

namespace obryn {
namespace {

std::expected<ProcessExit, std::string> wait_for(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts waitpid; any other error returns the system's text.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  ProcessExit result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Detaches the child this object held before taking the other's, so the old child is still
    // reaped.
    detach();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { detach(); }

std::expected<ProcessExit, std::string> ChildProcess::wait() {
  // A moved-from, waited or detached object has pid_ -1 and fails with the ECHILD text.
  if (pid_ <= 0) return std::unexpected(std::string(std::strerror(ECHILD)));
  const pid_t pid = pid_;
  pid_ = -1;
  return wait_for(pid);
}

void ChildProcess::detach() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  spawn_detached([pid] { (void)wait_for(pid); });
}

std::expected<ChildProcess, std::string> start_child(const ChildSpec& spec,
                                                     std::string_view search_path) {
  if (spec.argv.empty() || spec.argv.front().empty()) {
    return std::unexpected(std::string(std::strerror(ENOENT)));
  }
  const auto program = program_to_start(spec.argv.front(), search_path);
  if (!program) return std::unexpected(std::string(std::strerror(ENOENT)));

  spawn_detail::FileActions actions;
  spawn_detail::SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(std::string(std::strerror(ENOMEM)));
  posix_spawn_file_actions_t* fa = actions.get();
  int rc = 0;
  // The dup2 steps come before close_the_rest, so a stdout_fd or stderr_fd of 3 or more is copied
  // to 1 or 2 before the child closes it.
  if (spec.stdout_fd >= 0) rc = ::posix_spawn_file_actions_adddup2(fa, spec.stdout_fd, 1);
  if (rc == 0 && spec.stderr_fd >= 0) rc = ::posix_spawn_file_actions_adddup2(fa, spec.stderr_fd, 2);
  if (rc == 0 && spec.cwd) rc = ::posix_spawn_file_actions_addchdir_np(fa, spec.cwd->c_str());
  if (rc == 0) rc = spawn_detail::close_the_rest(fa);
  if (rc == 0) rc = spawn_detail::reset_signals(attr.get(), spec.new_session);

  // argv and envp point into spec's strings, which stay alive through posix_spawn.
  std::vector<char*> argv = spawn_detail::c_strings(spec.argv);
  std::vector<char*> envp;
  if (spec.env) envp = spawn_detail::c_strings(*spec.env);
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, program->c_str(), fa, attr.get(), argv.data(),
                       spec.env ? envp.data() : environ);
  }
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return ChildProcess(pid);
}

std::vector<std::string> environment_snapshot() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string exit_status_text(const ProcessExit& exit) {
  if (exit.signal) {
    std::string text = "signal: " + std::to_string(*exit.signal);
    if (const char* abbrev = ::sigabbrev_np(*exit.signal)) text += std::string(" (SIG") + abbrev + ")";
    if (exit.core_dumped) text += " (core dumped)";
    return text;
  }
  // A status without an exit code prints as 0.
  return "exit status: " + std::to_string(exit.exit_code.value_or(0));
}

}  // namespace obryn
