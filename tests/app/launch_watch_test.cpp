/*
 * Tests the launch watcher and the Steam starter. Pure functions turn a run's length, its end and
 * the Proton log into a log line and a page payload. A run under 60 s counts as a start that
 * failed, and then the log's tail is added. Scripted children run under a clock whose steady
 * readings come from a queue, so elapsed times are exact. Results are read back from community.log
 * in the config folder, which each test removes first. The Steam tests replace pgrep with a
 * counter that reports Steam from a chosen call on, and they count sleeps instead of taking them.
 */
#include "app/game/launch_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "app/game/steam_start.hpp"
#include "app/runtime/task_pool.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string log_text() {
  std::error_code ec;
  const fs::path log = config_dir() / "community.log";
  // A missing log reads as empty, so tests that removed it can compare against "".
  return fs::exists(log, ec) ? test::read_file(log) : std::string();
}

// The log's entries without their time stamps.
std::vector<std::string> log_entries() {
  // Each entry keeps only what follows the first space. For example "T1 a b\nT2 c\n" gives {"a b",
  // "c"}: the final newline moves `pos` to the end, so no empty entry follows it.
  std::vector<std::string> out;
  const std::string text = log_text();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t lf = text.find('\n', pos);
    const std::string line = text.substr(pos, lf - pos);
    out.push_back(line.substr(line.find(' ') + 1));
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? " | " : "") + ("line " + std::to_string(i));
  return out;
}

TEST(LaunchVerdict, Lines) {
  std::string log20;
  for (int i = 1; i <= 17; ++i) log20 += "line " + std::to_string(i) + "\n";
  log20 += "\n  \n\t\n";
  const std::string long_line = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
  const std::string wide(2000, 'w');
  std::string wide_cyr;
  // 2000 two-byte UTF-8 sequences, 4000 bytes; the expected cut is 1500 of them (3000 bytes),
  // while the 3000-character ASCII line is cut at 1500 bytes. The budget counts characters, not
  // bytes.
  for (int i = 0; i < 2000; ++i) wide_cyr += "\xd0\x96";
  std::string cyr1500;
  for (int i = 0; i < 1500; ++i) cyr1500 += "\xd0\x96";

  // 59 s still gets this prefix and 60 s does not: under a minute counts as a start that failed.
  const std::string early = "launch: Proton ended after 5 s (exit status: 1) - the game did not run; proton.log: ";
  struct Row {
    std::uint64_t secs;
    std::expected<ProcessExit, std::string> end;
    std::string log;
    std::string line;
  };
  const std::vector<Row> rows = {
      {5, ProcessExit{.exit_code = 1}, "err: x\r\nlast\n", early + "err: x\r | last"},
      {5, ProcessExit{.exit_code = 1}, "", early},
      {5, ProcessExit{.exit_code = 1}, log20, early + numbered_lines(10, 17)},
      {5, ProcessExit{.exit_code = 1}, long_line, early + long_line.substr(0, 1500)},
      {5, ProcessExit{.exit_code = 1}, wide_cyr, early + cyr1500},
      {59, ProcessExit{.signal = SIGKILL}, "x",
       "launch: Proton ended after 59 s (signal: 9 (SIGKILL)) - the game did not run; proton.log: x"},
      {60, ProcessExit{.exit_code = 0}, "x", "launch: the game ended after 60 s (exit status: 0)"},
      {600, ProcessExit{.signal = SIGSEGV, .core_dumped = true}, "",
       "launch: the game ended after 600 s (signal: 11 (SIGSEGV) (core dumped))"},
      {0, std::unexpected(std::string("No child processes")), "x",
       "launch: cannot wait for Proton: No child processes"},
  };
  for (const auto& row : rows) EXPECT_EQ(launch_verdict(row.secs, row.end, row.log), row.line) << row.line;
}

// The page gets the verdict's facts, not its English line: the numbers of the end and the
// tail as lines, within the log line's budget.
TEST(LaunchVerdict, PayloadForThePage) {
  std::string cyr;
  for (int i = 0; i < 1000; ++i) cyr += "\xd0\x96";
  // The tail budget is 1500 characters: the first line takes 1000, the " | " separator counts 3,
  // leaving 497 for the second (2 × 497 bytes), and the third is dropped.
  const std::string long_log = cyr + "\n" + cyr + "\n" + cyr + "\n";
  struct Row {
    const char* what;
    std::uint64_t secs;
    ProcessExit end;
    std::string log;
    nlohmann::json want;
  };
  const std::vector<Row> rows = {
      {"exit code, CR line ends", 5, ProcessExit{.exit_code = 1}, "err: x\r\n\n  \nlast\n",
       {{"secs", 5}, {"code", 1}, {"signal", nullptr}, {"tail", {"err: x", "last"}}}},
      {"signal, no log", 0, ProcessExit{.signal = SIGKILL, .core_dumped = true}, "",
       {{"secs", 0}, {"code", nullptr}, {"signal", 9}, {"tail", nlohmann::json::array()}}},
      // 1000 characters, then 500 after the join's 3: the third line does not start.
      {"long tail", 59, ProcessExit{.exit_code = 0}, long_log,
       {{"secs", 59}, {"code", 0}, {"signal", nullptr}, {"tail", {cyr, cyr.substr(0, 2 * 497)}}}},
  };
  for (const auto& row : rows) EXPECT_EQ(launch_failed_payload(row.secs, row.end, row.log), row.want) << row.what;
}

TEST(LaunchVerdict, ProtonLogIsReadSafely) {
  test::TempDir dir;
  test::write_file(dir / "real", "secret\n");
  fs::create_symlink(dir / "real", dir / "link");
  // A link, a missing file and (below) invalid UTF-8 all give "", not an error.
  EXPECT_EQ(read_proton_log(dir / "link"), "");
  EXPECT_EQ(read_proton_log(dir / "missing"), "");
  test::write_file(dir / "bad", "ok\n\xff\xfe\n");
  // One bad line empties the whole result, not just that line.
  EXPECT_EQ(read_proton_log(dir / "bad"), "");
  // A large log: only its end is read, from a whole line on.
  std::string big(3u << 20, 'x');
  big += "\nend one\nend two\n";
  test::write_file(dir / "big", big);
  // The read starts inside the 3 MiB run of x; the partial first line is discarded, leaving only
  // the two whole lines at the end.
  const std::string tail = read_proton_log(dir / "big");
  EXPECT_LT(tail.size(), 1u << 20);
  EXPECT_EQ(proton_log_tail(tail), "end one | end two");
}

// Steady time from a script: the watcher's start and end readings.
class ScriptedClock : public Clock {
 public:
  explicit ScriptedClock(std::deque<milliseconds> steady) : steady_(std::move(steady)) {}
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    // Each reading pops the next scripted value; once the queue is empty every reading is the
    // clock's zero point.
    const milliseconds at = steady_.empty() ? milliseconds(0) : steady_.front();
    if (!steady_.empty()) steady_.pop_front();
    return std::chrono::steady_clock::time_point(at);
  }
  // Nothing sleeps; the total requested is kept so a test can check how long a wait would have
  // taken.
  void sleep_for(milliseconds length) const override { slept += length.count(); }
  mutable std::atomic<long long> slept{0};

 private:
  mutable std::mutex mutex_;
  mutable std::deque<milliseconds> steady_;
};

TEST(LaunchWatch, VerdictsOfScriptedChildren) {
  test::TempDir dir;
  const fs::path proton_log = dir / "proton.log";
  test::write_file(proton_log, "wine: starting\nwine: gave up\n");
  const nlohmann::json tail = {"wine: starting", "wine: gave up"};
  struct Row {
    std::string script;
    milliseconds elapsed;
    std::string line;
    nlohmann::json told;  // what the page hears when the game did not run
  };
  const std::vector<Row> rows = {
      {"exit 3", milliseconds(15000),
       "launch: Proton ended after 15 s (exit status: 3) - the game did not run; proton.log: wine: starting | "
       "wine: gave up",
       {{"secs", 15}, {"code", 3}, {"signal", nullptr}, {"tail", tail}}},
      {"kill -9 $$", milliseconds(1000),
       "launch: Proton ended after 1 s (signal: 9 (SIGKILL)) - the game did not run; proton.log: wine: "
       "starting | wine: gave up",
       {{"secs", 1}, {"code", nullptr}, {"signal", 9}, {"tail", tail}}},
      {"exit 0", milliseconds(59900),
       "launch: Proton ended after 59 s (exit status: 0) - the game did not run; proton.log: wine: starting | "
       "wine: gave up",
       {{"secs", 59}, {"code", 0}, {"signal", nullptr}, {"tail", tail}}},
      {"sleep 0.2", milliseconds(61000), "launch: the game ended after 61 s (exit status: 0)", nullptr},
  };
  for (const auto& row : rows) {
    fs::remove(config_dir() / "community.log");
    auto child = start_child({.argv = {"/bin/sh", "-c", row.script}}, "");
    ASSERT_TRUE(child);
    // The watcher's two readings differ by `elapsed`: 59900 ms truncates to 59 s and still counts
    // as a failed start, while 61000 ms is a normal game end.
    ScriptedClock clock({milliseconds(1000), milliseconds(1000) + row.elapsed});
    test::RecordingEvents events;
    // Runs on this thread and returns after the child ends, so the log and events can be checked
    // at once.
    launch_watch(proton_log, std::move(*child), clock, &events);
    EXPECT_EQ(log_entries(), (std::vector<std::string>{row.line}));
    using Heard = std::vector<std::pair<std::string, nlohmann::json>>;
    // A normal game end sends no event; only a failed start tells the page.
    const Heard want = row.told.is_null() ? Heard{} : Heard{{"launch_failed", row.told}};
    EXPECT_EQ(events.events(), want) << row.line;
  }
}

// The child ends only when the test lets it, and the watcher's times are scripted: the call
// returning before the child ended shows the thread, whatever the machine's speed.
TEST(LaunchWatch, RunsOnItsOwnThread) {
  fs::remove(config_dir() / "community.log");
  test::TempDir dir;
  const fs::path hold = dir / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // After the script, sh -c takes the FIFO path as $0; the child blocks reading it until the test
  // writes a line.
  auto child = start_child({.argv = {"/bin/sh", "-c", "read line < \"$0\"; exit 2", hold.string()}}, "");
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  ThreadTaskPool tasks;
  start_launch_watch(tasks, dir / "none", std::move(*child), std::make_shared<ScriptedClock>(
                         std::deque<milliseconds>{milliseconds(1000), milliseconds(1300)}), nullptr);
  // The child is still blocked, so an empty log shows the call returned without waiting for it.
  EXPECT_TRUE(log_text().empty());
  // Opens once the child is reading; the line lets it end.
  int release = -1;
  // On POSIX, opening a FIFO write-only with O_NONBLOCK fails until a reader has it open, so this
  // loop waits for the child to be reading.
  ASSERT_TRUE(test::eventually([&] { return (release = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  EXPECT_EQ(::write(release, "\n", 1), 1);
  ::close(release);
  test::eventually([&] { return !log_text().empty(); });
  EXPECT_EQ(log_entries(),
            (std::vector<std::string>{
                "launch: Proton ended after 0 s (exit status: 2) - the game did not run; proton.log: "}));
  // The watcher reaped the child; it is not left as a zombie.
  EXPECT_FALSE(test::process_zombie(std::to_string(pid)));
}

// pgrep stand-in: Steam appears from a given call of each kind on, never when 0.
class SteamQueries : public ProcessRunner {
 public:
  std::expected<ProcessExit, std::string> run(const ProcessSpec& spec) override {
    std::lock_guard lock(mutex_);
    asked.push_back(spec.argv);
    ProcessExit e;
    // Queries by exact name ("-x") and by full command line are counted separately; each reports
    // found (exit 0) from its own `from`-th call on.
    const bool exact = spec.argv.at(1) == "-x";
    const int call = exact ? ++exact_calls_ : ++full_calls_;
    const int from = exact ? exact_from : full_from;
    e.exit_code = from > 0 && call >= from ? 0 : 1;
    return e;
  }
  int exact_from = 0;
  int full_from = 0;
  std::vector<std::vector<std::string>> asked;

 private:
  std::mutex mutex_;
  int exact_calls_ = 0;
  int full_calls_ = 0;
};

TEST(SteamStart, RunningSteamIsLeftAlone) {
  fs::remove(config_dir() / "community.log");
  // Found by the first exact query, or by the first full-line query after the exact one fails:
  // either way nothing is started, nothing is slept and nothing is logged.
  for (const auto& [exact, full] : std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}) {
    auto queries = std::make_shared<SteamQueries>();
    queries->exact_from = exact;
    queries->full_from = full;
    EXPECT_TRUE(steam_running(*queries));
    LaunchServices launch;
    launch.search_path = "/nonexistent";
    launch.queries = queries;
    ScriptedClock clock({});
    start_steam(launch, clock);
    EXPECT_EQ(clock.slept.load(), 0);
  }
  SteamQueries none;
  EXPECT_FALSE(steam_running(none));
  // With nothing found, the exact query for "steam" comes first, then the full-line query for
  // "steamwebhelper".
  EXPECT_EQ(none.asked, (std::vector<std::vector<std::string>>{{"pgrep", "-x", "steam"},
                                                                {"pgrep", "-f", "steamwebhelper"}}));
  EXPECT_TRUE(log_text().empty());
}

TEST(SteamStart, StartsSteamQuietlyWaitsBoundedAndLeavesNoZombie) {
  fs::remove(config_dir() / "community.log");
  test::TempDir dir;
  test::write_recorder(dir / "bin" / "steam", dir / "rec", "exit 0");
  auto queries = std::make_shared<SteamQueries>();
  LaunchServices launch;
  launch.search_path = (dir / "bin").string();
  launch.environment = {"PATH=/usr/bin:/bin", "MARK=1"};
  launch.queries = queries;
  ScriptedClock never({});
  start_steam(launch, never);
  // Steam never appears: 40 checks half a second apart, 20000 ms in all, with no settle time
  // added.
  EXPECT_EQ(never.slept.load(), 40 * 500);
  EXPECT_EQ(log_entries(), (std::vector<std::string>{"launch: Steam is not running - starting it"}));

  auto started = test::records_of(dir / "rec", "steam");
  ASSERT_EQ(started.size(), 1u);
  // The recorder shows Steam started once, with -silent and with the launch environment passed
  // through.
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"-silent"}));
  EXPECT_EQ(started[0].env.at("MARK"), "1");
  const bool gone = test::eventually(
      [&] { return !test::process_zombie(started[0].pid) && !test::process_alive(started[0].pid); });
  EXPECT_TRUE(gone) << "steam " << started[0].pid << " left behind";

  // Found at the third check: three intervals and the settle time.
  auto later = std::make_shared<SteamQueries>();
  // Full-line calls 2 and 3 fail and call 4 succeeds, which is the third check after the start.
  later->full_from = 4;  // the first pair of calls is the check before the start
  launch.queries = later;
  // No steam program is found in this folder, yet the wait still runs, driven by the queries
  // alone.
  launch.search_path = (dir / "empty").string();
  ScriptedClock third({});
  start_steam(launch, third);
  EXPECT_EQ(third.slept.load(), 3 * 500 + 5000);
}

}  // namespace
}  // namespace obryn
