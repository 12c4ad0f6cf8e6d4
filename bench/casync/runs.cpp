/*
 * Runs each tool in a forked child and fills a RunResult. run_program execs an external command
 * with its output sent to a log, while run_engine calls run_update in the child, which sends an
 * EngineReport back over a pipe. Both collect the child with reap, whose wait4 supplies the peak
 * RSS.
 */
#include "bench/casync/runs.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/update/run.hpp"

namespace obryn::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `pid`, retrying on interruption; false when it did not exit with 0.
bool reap(pid_t pid, rusage& usage, std::string& error) {
  int status = 0;
  pid_t got;
  while ((got = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    error = std::string("wait4: ") + std::strerror(errno);
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : "killed by signal " + std::to_string(WTERMSIG(status));
  return false;
}

// What the engine's child hands back through its pipe.
struct EngineReport {
  int ok = 0;
  double wall_s = 0;
  // The report is written and read as raw bytes in one call each, so it holds no pointers; longer
  // error text is cut to 479 characters by snprintf.
  char error[480] = {};
};

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const std::filesystem::path& log) {
  RunResult out;
  std::vector<char*> argv;
  // The pointers refer into args, which outlive the child's exec; execvp takes non-const char
  // pointers, hence the cast.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec, while the dup2 copies on stdout and stderr stay open
  // in the program.
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    out.error = log.string() + ": " + std::strerror(errno);
    return out;
  }
  // The clock starts before fork, so wall_s includes the fork and the exec.
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    // Reached only when execvp failed; the parent then reports exit status 127.
    _exit(127);
  }
  ::close(log_fd);
  if (pid < 0) {
    out.error = std::string("fork: ") + std::strerror(errno);
    return out;
  }
  rusage usage{};
  out.ok = reap(pid, usage, out.error);
  out.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  out.peak_rss_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
  if (!out.ok) out.error = args[0] + ": " + out.error + " (see " + log.string() + ")";
  return out;
}

RunResult run_engine(const std::filesystem::path& game, const Manifest& manifest, const std::string& base_url) {
  RunResult out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves with _exit: the parent's threads do not exist here, so none of the
    // parent's objects may be torn down in it.
    ::close(fds[0]);
    EngineReport report;
    auto mirrors = net::make_mirror_list(std::vector<std::string>{base_url});
    const auto start = Clock::now();
    auto got = run_update(game_target(game), mirrors, manifest, UpdateOptions{"stable", kDefaultCacheLimit, false}, {});
    // The engine's wall time covers run_update alone, timed inside the child, not the fork or the
    // report's write.
    report.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    report.ok = got.has_value();
    if (!got) std::snprintf(report.error, sizeof report.error, "%s", got.error().display().c_str());
    const bool sent = ::write(fds[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    out.error = std::string("fork: ") + std::strerror(errno);
    return out;
  }
  EngineReport report;
  // With the parent's copy of the write end closed, a child that dies before writing makes read
  // return 0, which fails the size check below.
  ssize_t n;
  while ((n = ::read(fds[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  rusage usage{};
  const bool exited = reap(pid, usage, out.error);
  out.peak_rss_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
  if (!exited || n != static_cast<ssize_t>(sizeof report)) {
    out.error = "the engine's process ended without a report: " + out.error;
    return out;
  }
  out.ok = report.ok != 0;
  out.wall_s = report.wall_s;
  if (!out.ok) out.error = std::string("run_update: ") + report.error;
  return out;
}

}  // namespace obryn::bench
