/*
 * Runs a program to completion with posix_spawn. The name is resolved on a search path that uses
 * absolute folders only. Standard input comes from /dev/null and standard output goes to a pipe or
 * to /dev/null. The parent reads the pipe to end of file before waiting, then returns the output
 * together with the exit code or signal.
 */
#include "core/proc/process_runner.hpp"

#include "core/proc/spawn_parts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace obryn {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

using spawn_detail::FileActions;
using spawn_detail::SpawnAttr;
using spawn_detail::c_strings;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  // Names with a slash are never searched; program_to_start uses them as given.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // Only absolute entries are tried: with "/usr/bin::bin" only /usr/bin is looked in.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
      struct stat st {};
      // Needs a regular file the launcher may execute; folders and non-executable entries are
      // passed over.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> program_to_start(const std::string& name, std::string_view search_path) {
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  return find_program(name, search_path);
}

std::string launcher_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

PosixProcessRunner::PosixProcessRunner() : search_path_(launcher_search_path()) {}

PosixProcessRunner::PosixProcessRunner(std::string search_path)
    : search_path_(std::move(search_path)) {}

std::expected<ProcessExit, std::string> PosixProcessRunner::run(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) {
    return std::unexpected(std::string("no program to start"));
  }
  const std::string& name = spec.argv.front();
  const auto program = program_to_start(name, search_path_);
  if (!program) return std::unexpected("cannot start " + name + ": " + errno_text(ENOENT));

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(std::string("cannot prepare ") + name);

  int out[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of other children; the dup2 in this child's actions
  // gives it an inheritable copy on descriptor 1.
  if (spec.capture_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
    return std::unexpected("cannot start " + name + ": " + errno_text(errno));
  }
  posix_spawn_file_actions_t* fa = actions.get();
  int rc = ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = spec.capture_stdout ? ::posix_spawn_file_actions_adddup2(fa, out[1], 1)
                             : ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && !spec.inherit_stderr) {
    rc = ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && spec.cwd) rc = ::posix_spawn_file_actions_addchdir_np(fa, spec.cwd->c_str());

  if (rc == 0) rc = spawn_detail::close_the_rest(fa);
  if (rc == 0) rc = spawn_detail::reset_signals(attr.get(), false);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp;
  if (spec.env) envp = c_strings(*spec.env);
  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, program->c_str(), fa, attr.get(), argv.data(),
                       spec.env ? envp.data() : environ);
  }
  // The parent's write end must be closed, or the read loop below never sees end of file after the
  // child exits.
  close_fd(out[1]);
  if (rc != 0) {
    close_fd(out[0]);
    return std::unexpected("cannot start " + name + ": " + errno_text(rc));
  }

  ProcessExit result;
  // Output is drained before waitpid, because a child blocked on a full pipe would never end.
  if (out[0] >= 0) {
    char buf[8192];
    for (;;) {
      const ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // A read error other than EINTR ends reading just as end of file does.
      if (got <= 0) break;
      // Bytes left under max_output, never below zero: with max_output 10 and 8 already stored, an
      // 8192-byte read appends 2.
      const std::size_t room = spec.max_output - std::min(spec.max_output, result.output.size());
      result.output.append(buf, std::min(room, static_cast<std::size_t>(got)));
    }
    close_fd(out[0]);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("cannot wait for " + name + ": " + errno_text(errno));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

}  // namespace obryn
