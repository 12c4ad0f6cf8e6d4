/*
 * Runs the update_child test program in a forked child with a given argument list and environment,
 * waits for it, and turns its wait status into a short text for the tests to compare. Each public
 * runner builds the arguments for one of the program's forms, then reads the status. A death by
 * the signal that form looks for becomes a fixed word such as "killed" or "cut". Anything else
 * becomes "ended with status N", where N is the raw wait status.
 */
#include "tests/support/update_child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace obryn::test {

namespace {

// Starts `args[0]` with `args` and `env` (stdout to /dev/null) and answers its wait status.
int run_program(std::vector<std::string> args, std::vector<std::string> env) {
  // The char* entries point into the strings of `args` and `env`, which stay alive until waitpid
  // returns; data() gives the writable buffers that execve's signature takes.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  // Only the child takes this branch. If execve returns, the child leaves with 127 through _exit,
  // so none of the forked test process's destructors or atexit handlers run twice.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

std::string run_killed(const KilledRun& run) {
  TempDir dir;
  write_file(dir / "manifest", run.manifest);
  std::vector<std::string> args = {run.program, run.game.string(), run.mirror, (dir / "manifest").string()};
  std::vector<std::string> env = {"OBRYN_CHILD_KILL_WRITING=" + run.kill_writing,
                                  "OBRYN_CHILD_KILL_ONCE_PLACED=" + run.once_placed};
  if (!run.addon.empty()) env.push_back("OBRYN_CHILD_ADDON=" + run.addon);
  const int status = run_program(std::move(args), std::move(env));
  // Only a death by SIGKILL counts; a normal exit or any other signal means the run never reached
  // its kill point.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
  return "ended with status " + std::to_string(status);
}

std::string run_cut_at_first_write(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  const int status = run_program(std::move(args), {});
  // SIGXFSZ is the signal raised by a write past the process's file-size limit, so only that death
  // reads as "cut".
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return "cut";
  return "ended with status " + std::to_string(status);
}

std::string run_with_few_descriptors(const std::string& program, int left, std::vector<std::string> args) {
  TempDir dir;
  const auto answer = dir / "answer";
  args.insert(args.begin(), {program, "few-fds", std::to_string(left), answer.string()});
  const int status = run_program(std::move(args), {});
  // The answer file is read only after an exit with status 0; any other end reports the status
  // instead.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(status);
  return read_file(answer);
}

std::string run_killed_at_call(const std::string& program, int nth, std::vector<std::string> args) {
  args.insert(args.begin(), {program, "kill-at", std::to_string(nth)});
  const int status = run_program(std::move(args), {});
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
  // The kill-at form exits 0 when the step made fewer than `nth` disk-changing calls, and that is
  // reported apart from other exits.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "ended";
  return "ended with status " + std::to_string(status);
}

}  // namespace obryn::test
