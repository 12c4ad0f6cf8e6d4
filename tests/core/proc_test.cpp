/*
 * Runs PosixProcessRunner against real programs and checks the game-process queries built on it.
 * run() returns either a ProcessExit with captured output and exit status, or an error text.
 * FakeRunner replaces the runner to pin the pgrep command line and to map each outcome to running
 * or not. Dummy spawns sleep processes under chosen names, so game_process_ids can be matched
 * against live command lines. The tests rely on Linux /proc, /dev/zero and programs found on the
 * search path.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/proc/game_process.hpp"
#include "core/proc/process_runner.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace obryn {
namespace {
namespace fs = std::filesystem;

// An error is recorded as a test failure, and an empty ProcessExit is still returned so the
// calling test can go on.
ProcessExit run_ok(ProcessRunner& runner, ProcessSpec spec) {
  auto result = runner.run(spec);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? *result : ProcessExit{};
}

TEST(PosixProcessRunner, CapturesOutputAndExitStatus) {
  PosixProcessRunner runner;
  ProcessExit echo = run_ok(runner, {.argv = {"echo", "a b", "c"}});
  EXPECT_EQ(echo.output, "a b c\n") << "arguments pass unchanged, no shell splitting";
  EXPECT_TRUE(echo.success());

  ProcessExit failed = run_ok(runner, {.argv = {"false"}});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_FALSE(failed.success());

  // With capture_stdout false, nothing is collected and the output stays empty.
  ProcessExit quiet = run_ok(runner, {.argv = {"echo", "x"}, .capture_stdout = false});
  EXPECT_EQ(quiet.output, "");
}

TEST(PosixProcessRunner, EnvironmentAndWorkingFolder) {
  test::TempDir dir;
  PosixProcessRunner runner;
  // The env list replaces the whole environment, so env prints just the one variable.
  EXPECT_EQ(run_ok(runner, {.argv = {"env"}, .env = std::vector<std::string>{"ONLY=1"}}).output,
            "ONLY=1\n");
  EXPECT_EQ(run_ok(runner, {.argv = {"pwd"}, .cwd = dir.path()}).output,
            fs::canonical(dir.path()).string() + "\n");
}

TEST(PosixProcessRunner, OutputBeyondTheCapIsDrainedNotBlocking) {
  PosixProcessRunner runner;
  // head writes a million zero bytes, and only 10 are kept. The rest must still be read from the
  // pipe, or head would block on a full pipe or fail on a closed one, and success() would be
  // false.
  ProcessExit big = run_ok(
      runner, {.argv = {"head", "-c", "1000000", "/dev/zero"}, .max_output = 10});
  EXPECT_EQ(big.output.size(), 10u);
  EXPECT_TRUE(big.success()) << "the child must not die of a closed pipe";
}

TEST(PosixProcessRunner, ChildGetsNoDescriptorsAndDefaultSignals) {
  // The launcher ignores SIGPIPE; a child must not inherit that, nor any descriptor beyond the
  // standard three, not even one the launcher itself inherited without close-on-exec.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  const int stray = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The O_CLOEXEC descriptor is closed by exec anyway. This one has no such flag, so it would
  // reach the child unless the runner shuts it itself.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  PosixProcessRunner runner;
  // ls reads /proc/self/fd through a descriptor of its own, which accounts for the one extra entry
  // expected below.
  ProcessExit fds = run_ok(runner, {.argv = {"ls", "-1", "/proc/self/fd"}});
  ProcessExit status = run_ok(runner, {.argv = {"grep", "SigIgn", "/proc/self/status"}});
  ::close(inheritable);
  ::close(stray);
  ::signal(SIGPIPE, old);

  std::vector<std::string> extra;
  std::string_view rest = fds.output;
  while (!rest.empty()) {
    const std::string fd(rest.substr(0, rest.find('\n')));
    // std::min keeps remove_prefix in range when the last line has no newline.
    rest.remove_prefix(std::min(rest.size(), fd.size() + 1));
    if (fd != "0" && fd != "1" && fd != "2") extra.push_back(fd);
  }
  EXPECT_EQ(extra.size(), 1u) << "only the listing's own handle besides the standard three: "
                              << fds.output;

  // The SigIgn value is a hex mask after a tab. For SIGPIPE, which is 13 on Linux, bit 12 (0x1000)
  // would be set if the child had inherited the ignore.
  const std::string mask = status.output.substr(status.output.find('\t') + 1);
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status.output;
}

TEST(PosixProcessRunner, ProgramLookupFailures) {
  test::TempDir dir;
  // The search path is an empty folder, so pgrep cannot be found. The error joins the program name
  // and the system's error text.
  PosixProcessRunner empty_path(dir.path().string());
  auto missing = empty_path.run({.argv = {"pgrep"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot start pgrep: No such file or directory");

  PosixProcessRunner runner;
  // An empty argv is reported as an error rather than started.
  EXPECT_FALSE(runner.run({.argv = {}}).has_value());
  EXPECT_EQ(runner.run({.argv = {"/no/such/program"}}).error(), "cannot start /no/such/program: No such file or directory");
}

TEST(FindProgram, OnlyAbsoluteFoldersAndExecutableFiles) {
  test::TempDir dir;
  test::write_file(dir / "bin/tool", "#!/bin/true\n");
  test::write_file(dir / "plain/tool", "not executable");
  fs::create_directories(dir / "folder/tool");
  ::chmod((dir / "bin/tool").c_str(), 0755);
  const std::string bin = (dir / "bin").string();
  const std::string plain = (dir / "plain").string();
  const std::string folder = (dir / "folder").string();

  // Folders are tried in order. A non-executable file and a folder that share the name are passed
  // over.
  EXPECT_EQ(find_program("tool", plain + ":" + folder + ":" + bin), dir / "bin/tool");
  // The empty entries and the relative "bin" are skipped, and only the absolute folder finds the
  // tool.
  EXPECT_EQ(find_program("tool", "::bin:" + bin), dir / "bin/tool");
  EXPECT_FALSE(find_program("tool", plain + ":" + folder));
  // A name containing a slash is never looked up in the folders.
  EXPECT_FALSE(find_program("bin/tool", dir.path().string())) << "names with a slash";
}

// Answers every run with a fixed result and remembers what it was asked to start.
class FakeRunner : public ProcessRunner {
 public:
  explicit FakeRunner(std::expected<ProcessExit, std::string> answer)
      : answer_(std::move(answer)) {}
  // Records argv so that the tests can check the exact command line.
  std::expected<ProcessExit, std::string> run(const ProcessSpec& spec) override {
    argv = spec.argv;
    return answer_;
  }
  std::vector<std::string> argv;

 private:
  std::expected<ProcessExit, std::string> answer_;
};

TEST(IsGameRunning, OnlyStatusZeroMeansRunning) {
  const struct {
    const char* name;
    std::expected<ProcessExit, std::string> answer;
    bool running;
  } cases[] = {
      {"match", ProcessExit{.exit_code = 0, .output = "123\n"}, true},
      {"no match", ProcessExit{.exit_code = 1}, false},
      {"pgrep error", ProcessExit{.exit_code = 2}, false},
      {"killed", ProcessExit{.signal = SIGKILL}, false},
      {"cannot start", std::unexpected(std::string("pgrep: not found")), false},
  };
  for (const auto& c : cases) {
    FakeRunner runner(c.answer);
    EXPECT_EQ(is_game_running(runner), c.running) << c.name;
    // -f matches against the full command line and -i ignores case. The regex is passed as one
    // argument, with its dots and backslash escaped.
    EXPECT_EQ(runner.argv,
              (std::vector<std::string>{"pgrep", "-fi", "dow2\\.exe|[\\\\/]obryn\\.exe"}));
  }
}

// The failure to start pgrep maps to not running.
TEST(IsGameRunning, WithoutPgrepNeverRunning) {
  test::TempDir dir;
  PosixProcessRunner no_pgrep(dir.path().string());
  EXPECT_FALSE(is_game_running(no_pgrep));
}

// A sleeping process with a chosen command line; killed and reaped when the test ends.
class Dummy {
 public:
  explicit Dummy(const std::string& argv0) {
    std::string seconds = "60";
    // argv0 becomes the process's command line, while /bin/sleep runs for 60 seconds.
    char* argv[] = {const_cast<char*>(argv0.c_str()), seconds.data(), nullptr};
    // A failed spawn leaves pid_ at -1, which the test asserts against.
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Dummy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Whether pgrep lists the dummy is checked by its id, so other processes on the machine
// (other tests running in parallel) cannot change the answer.
TEST(IsGameRunning, MatchesCommandLinesLikeTheGame) {
  // A match needs dow2.exe anywhere, or obryn.exe right after a slash or backslash, in any case. A
  // bare "obryn.exe", "xobryn.exe" and "dow2xexe", whose x stands where the escaped dot must be,
  // do not match.
  const struct {
    std::string argv0;
    bool matches;
  } cases[] = {
      {R"(Z:\Games\Dawn of War II - Retribution\DOW2.EXE)", true},
      {"/home/u/steamapps/common/Dawn of War II - Retribution/dow2.exe", true},
      {R"(Z:\Games\Obryn\Obryn.exe)", true},
      {"/opt/obryn/OBRYN.EXE", true},
      {"obryn.exe", false},
      {"/opt/xobryn.exe", false},
      {"/opt/dow2xexe", false},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    Dummy dummy(c.argv0);
    ASSERT_GT(dummy.pid(), 0);
    const std::vector<pid_t> ids = game_process_ids(runner);
    const bool listed = std::find(ids.begin(), ids.end(), dummy.pid()) != ids.end();
    EXPECT_EQ(listed, c.matches) << c.argv0;
    // Only the matching cases ask is_game_running(), because any other matching process on the
    // machine would make it true for a non-match too.
    if (c.matches) {
      EXPECT_TRUE(is_game_running());
    }
  }
}

}  // namespace
}  // namespace obryn
