/*
 * Tests start_child and the child handle it returns. It covers starting with a given argv,
 * environment, working folder and output descriptors, reporting start failures as the system's
 * error text, and resetting ignored signals in the child. It also covers keeping descriptors
 * without close-on-exec out of the child, formatting exit statuses, and reaping children that are
 * detached or dropped without a wait. Recorder programs from the test support write their pid,
 * arguments, folder and environment to a file that records_of reads back.
 */
#include "core/proc/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

TEST(ChildProcess, StartsWithGivenEnvironmentFolderAndOutput) {
  test::TempDir dir;
  test::write_recorder(dir / "prog", dir / "rec", "echo out; echo err >&2; exit 3");
  const fs::path log = dir / "log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A duplicate shares one file offset with out, so the two streams land in the log in write order
  // as "out\nerr\n".
  const int err = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  ChildSpec spec;
  spec.argv = {"prog", "one two", "{x}"};
  // The environment is only these two entries, which is why HOME must be absent in the child.
  spec.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  spec.cwd = dir.path();
  spec.stdout_fd = out;
  spec.stderr_fd = err;
  // The parent's copies of both descriptors are closed right after the start; the child must
  // already hold its own as stdout and stderr.
  auto child = start_child(spec, (dir.path()).string());
  ::close(out);
  ::close(err);
  ASSERT_TRUE(child) << child.error();
  auto end = child->wait();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->exit_code, 3);
  EXPECT_EQ(test::read_file(log), "out\nerr\n");
  auto rec = test::records_of(dir / "rec", "prog");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].cwd, dir.path().string());
  // argv[0] is not recorded; the space and the braces must reach the program unchanged.
  EXPECT_EQ(rec[0].args, (std::vector<std::string>{"one two", "{x}"}));
  EXPECT_EQ(rec[0].env.at("ONLY"), "this");
  EXPECT_EQ(rec[0].env.count("HOME"), 0u);
}

TEST(ChildProcess, StartFailuresAreTheSystemsText) {
  test::TempDir dir;
  EXPECT_EQ(start_child({.argv = {"no-such-program"}}, dir.path().string()).error(),
            "No such file or directory");
  EXPECT_EQ(start_child({.argv = {(dir / "missing").string()}}, "").error(), "No such file or directory");
  test::write_file(dir / "plain", "not a program");
  // A plain file without execute permission gives the permission error rather than "not found".
  EXPECT_EQ(start_child({.argv = {(dir / "plain").string()}}, "").error(), "Permission denied");
}

TEST(ChildProcess, IgnoredSignalsAreNotInherited) {
  // The launcher ignores SIGPIPE; the game and Steam must get the default.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  test::TempDir dir;
  const fs::path log = dir / "status";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  auto child = start_child({.argv = {"/bin/grep", "SigIgn", "/proc/self/status"}, .stdout_fd = out,
                            .new_session = true},
                           "");
  ::close(out);
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  const std::string status = test::read_file(log);
  // The SigIgn line is the ignored-signal mask in hexadecimal after a tab; signal n is bit n - 1.
  const unsigned long long ignored = std::stoull(status.substr(status.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(ChildProcess, DescriptorsWithoutCloseOnExecStayOurs) {
  // A socket someone opened without close-on-exec must not reach the game or Steam.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  test::TempDir dir;
  const fs::path log = dir / "fds";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  auto child = start_child({.argv = {"/bin/ls", "/proc/self/fd"}, .stdout_fd = out}, "");
  ::close(out);
  ::close(leaky);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  // 0, 1, 2 and the listing's own handle.
  EXPECT_EQ(test::read_file(log), "0\n1\n2\n3\n");
}

TEST(ChildProcess, ExitStatusTexts) {
  EXPECT_EQ(exit_status_text({.exit_code = 1}), "exit status: 1");
  EXPECT_EQ(exit_status_text({.signal = SIGKILL}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text({.signal = SIGABRT, .core_dumped = true}), "signal: 6 (SIGABRT) (core dumped)");

  // The shell sends SIGKILL to itself, so wait reports a signal rather than an exit code.
  auto killed = start_child({.argv = {"/bin/sh", "-c", "kill -9 $$"}}, "");
  ASSERT_TRUE(killed);
  EXPECT_EQ(exit_status_text(*killed->wait()), "signal: 9 (SIGKILL)");
}

TEST(ChildProcess, ADetachedChildIsReaped) {
  test::TempDir dir;
  test::write_recorder(dir / "quick", dir / "rec", "exit 0");
  {
    auto child = start_child({.argv = {(dir / "quick").string()}}, "");
    ASSERT_TRUE(child);
    // Released without a wait; it must still be reaped.
    child->detach();
  }
  {
    // Dropped without a wait: handed to the reaper as well.
    auto child = start_child({.argv = {(dir / "quick").string()}}, "");
    ASSERT_TRUE(child);
  }
  auto rec = test::records_of(dir / "rec", "quick");
  // Polls until both runs have written their record.
  test::eventually([&] { return (rec = test::records_of(dir / "rec", "quick")).size() >= 2; });
  ASSERT_EQ(rec.size(), 2u);
  for (const auto& r : rec) {
    // A zombie means no one reaped the child; each pid must be neither a zombie nor still running.
    const bool gone = test::eventually([&] { return !test::process_zombie(r.pid) && !test::process_alive(r.pid); });
    EXPECT_TRUE(gone) << "pid " << r.pid << " left behind";
  }
}

}  // namespace
}  // namespace obryn
