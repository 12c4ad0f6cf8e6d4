/*
 * Tests the startup steps: copying the LAN-sharing setting into a process flag, binding and
 * holding the LAN UDP and TCP sockets, removing the dumps folder, and the game-running watcher.
 * Raw sockets from plain_bind act as rival binders, so a failed bind with EADDRINUSE shows the
 * port is held. game_watch_step is driven by scripted checks to show events go out only on a
 * change and that an older look cannot overwrite a newer one. game_watch_loop runs on a jthread
 * and ends through its stop_token when the thread's block closes.
 */
#include "app/startup/setup_steps.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "app/game/game_watch.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;

// A socket of `type` on 0.0.0.0:`port` without SO_REUSEADDR, so that it fails exactly when
// anything else is bound there. Returns the fd or -1 with errno.
int plain_bind(int type, std::uint16_t port, bool listening = false) {
  // SOCK_CLOEXEC is set on these probe sockets as well, so no child process inherits them.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Port 0 lets the kernel pick a free port, which free_port relies on.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // With listening set, the socket also calls listen with a backlog of one. A failure at either
  // step leads to the same -1 result.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd, 1) != 0)) {
    // close may change errno, so errno is saved first and restored afterwards. Callers can then
    // check for EADDRINUSE after the -1.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// A port that is free for both UDP and TCP a moment ago.
std::uint16_t free_port() {
  // Each try lets the kernel choose a free TCP port, then binds UDP on the same number. The first
  // number that is free for both protocols is returned, and at most 20 tries are made.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int tcp = plain_bind(SOCK_STREAM, 0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    int udp = plain_bind(SOCK_DGRAM, port);
    ::close(tcp);
    if (udp >= 0) {
      ::close(udp);
      return port;
    }
  }
  // ADD_FAILURE marks the test as failed but lets it go on, here with port 0.
  ADD_FAILURE() << "no free port";
  return 0;
}

// True only if F_GETFD reports FD_CLOEXEC on the descriptor.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(SetupSteps, LanFlagFollowsTheSetting) {
  struct Case {
    std::optional<bool> lan_share;
    bool flag;
  };
  // An unset lan_share counts as on, so only an explicit false clears the flag.
  for (const Case& c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
    test::FakeServices fakes;
    Settings s;
    s.lan_share = c.lan_share;
    auto app = test::make_app(fakes, s);
    // The flag is first stored as the opposite of the expected value, so the check passes only if
    // apply_lan_flag really writes it.
    fakes.process->lan_sharing->store(!c.flag);
    apply_lan_flag(*app);
    EXPECT_EQ(fakes.process->lan_sharing->load(), c.flag);
  }
}

TEST(SetupSteps, BindsUdpAndTcpAndKeepsThemBound) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  const std::uint16_t port = free_port();
  LanSockets sockets = bind_lan_sockets(port);
  ASSERT_GE(sockets.udp(), 0);
  ASSERT_GE(sockets.tcp(), 0);
  EXPECT_TRUE(close_on_exec(sockets.udp()));
  EXPECT_TRUE(close_on_exec(sockets.tcp()));
  // Nobody else gets the port, for either protocol, while the holder keeps them.
  hold_lan_sockets(*app, std::move(sockets));
  // Both tries must fail with EADDRINUSE in particular, not for some other reason.
  EXPECT_EQ(plain_bind(SOCK_DGRAM, port), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(plain_bind(SOCK_STREAM, port, true), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  // take_lan_sockets moves the held pair out. A second take gets -1, so the pair is handed over
  // only once.
  LanSockets taken = take_lan_sockets(*app);
  EXPECT_GE(taken.udp(), 0);
  EXPECT_GE(taken.tcp(), 0);
  EXPECT_EQ(take_lan_sockets(*app).udp(), -1) << "handed out twice";
}

TEST(SetupSteps, ATakenPortLeavesOnlyThatSocketOut) {
  for (int taken_type : {SOCK_DGRAM, SOCK_STREAM}) {
    const std::uint16_t port = free_port();
    // The rival TCP socket listens as well, so the port is plainly in use for TCP.
    const int other = plain_bind(taken_type, port, taken_type == SOCK_STREAM);
    ASSERT_GE(other, 0);
    // Only the socket whose protocol is taken comes back as -1. The other one is still bound.
    LanSockets sockets = bind_lan_sockets(port);
    if (taken_type == SOCK_DGRAM) {
      EXPECT_EQ(sockets.udp(), -1);
      EXPECT_GE(sockets.tcp(), 0);
    } else {
      EXPECT_GE(sockets.udp(), 0);
      EXPECT_EQ(sockets.tcp(), -1);
    }
    ::close(other);
  }
}

TEST(SetupSteps, DumpsFolderGoesWithEverythingInIt) {
  test::TempDir config;
  std::filesystem::create_directories(config / "dumps/a/b");
  test::write_file(config / "dumps/x.dmp", "x");
  test::write_file(config / "dumps/a/b/y.dmp", "y");
  test::write_file(config / "settings.json", "{}");
  // Only the "dumps" entry is removed, with everything under it. Sibling files such as
  // settings.json stay.
  remove_dumps(config.path());
  EXPECT_FALSE(std::filesystem::exists(config / "dumps"));
  EXPECT_TRUE(std::filesystem::exists(config / "settings.json"));
  remove_dumps(config.path());  // missing: no error

  // A link named "dumps" goes; what it points at stays.
  test::TempDir elsewhere;
  test::write_file(elsewhere / "keep.txt", "k");
  std::filesystem::create_directory_symlink(elsewhere.path(), config / "dumps");
  remove_dumps(config.path());
  // symlink_status inspects the link itself, so this checks that the link is gone whatever it
  // pointed to.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(config / "dumps")));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
}

// A process-list check that answers a fixed sequence, then repeats its last answer.
class ScriptedCheck {
 public:
  // answers must not be empty, because operator() reads front() unconditionally.
  explicit ScriptedCheck(std::deque<bool> answers) : answers_(std::move(answers)) {}
  // Counts each call and returns the front answer. It pops that answer only while more than one is
  // left, so the last answer repeats. The mutex lets a watcher thread call this while the test
  // thread reads calls().
  bool operator()() {
    std::lock_guard lock(mutex_);
    ++calls_;
    bool v = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return v;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::deque<bool> answers_;
  int calls_ = 0;
};

// Any event not named "game_running" fails the test. Only the payloads are returned, in order.
std::vector<nlohmann::json> payloads_of(const test::RecordingEvents& events) {
  std::vector<nlohmann::json> out;
  for (const auto& [name, payload] : events.events()) {
    EXPECT_EQ(name, "game_running");
    out.push_back(payload);
  }
  return out;
}

TEST(GameWatch, EmitsOnlyWhenTheAnswerChanges) {
  struct Case {
    bool at_start;
    std::deque<bool> answers;
    std::vector<nlohmann::json> emitted;
  };
  const std::vector<Case> cases = {
      {false, {false, false}, {}},
      {false, {true, true, false, false, true}, {true, false, true}},
      {true, {true, false}, {false}},
  };
  for (const auto& c : cases) {
    test::FakeServices fakes;
    auto app = test::make_app(fakes);
    app->game_running.store(c.at_start);
    auto check = std::make_shared<ScriptedCheck>(c.answers);
    // One step per scripted answer, and each step calls the check once.
    for (std::size_t i = 0; i < c.answers.size(); ++i) game_watch_step(*app, [&] { return (*check)(); });
    EXPECT_EQ(payloads_of(*fakes.events), c.emitted);
    EXPECT_EQ(app->game_running.load(), c.answers.back());
  }
}

// The watcher's round looks while the game still runs; Proton ends and the look right after it
// lands first. The round's answer, older, must not bring the game back.
TEST(GameWatch, ALookTakenBeforeTheGameEndedDoesNotOverwriteALaterOne) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  app->game_running.store(true);
  // looked tells the main thread that the round has taken its look. may_land keeps that round's
  // answer back until a newer look has already landed.
  std::promise<void> looked;
  std::promise<void> may_land;
  std::jthread round([&] {
    EXPECT_FALSE(game_watch_step(*app, [&] {
      looked.set_value();
      may_land.get_future().wait();
      return true;
    }));
  });
  looked.get_future().wait();
  // This later look answers false while the round is still blocked. It lands first and emits the
  // only event.
  EXPECT_FALSE(game_watch_step(*app, [] { return false; }));
  may_land.set_value();
  round.join();
  // Only one false event and a final false state show that the round's older true was dropped.
  EXPECT_FALSE(app->game_running.load());
  EXPECT_EQ(payloads_of(*fakes.events), (std::vector<nlohmann::json>{false}));
}

TEST(GameWatch, LoopChecksEveryIntervalUntilStopped) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  // After false, true, true, false the check keeps answering false. With emission only on change,
  // that gives true and then false.
  auto check = std::make_shared<ScriptedCheck>(std::deque<bool>{false, true, true, false});
  GameWatchOptions options;
  // A 5 ms interval makes six checks quick. The 10 s deadline bounds the wait if the loop stalls.
  options.interval = 5ms;
  options.is_running = [check] { return (*check)(); };
  {
    // The jthread passes its stop_token into the loop. Leaving the block requests a stop and then
    // joins.
    std::jthread watcher([&](std::stop_token stop) { game_watch_loop(app, options, stop); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (check->calls() < 6 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }  // stops and joins
  EXPECT_GE(check->calls(), 6);
  EXPECT_EQ(payloads_of(*fakes.events), (std::vector<nlohmann::json>{true, false}));
}

TEST(GameWatch, StopsWithoutWaitingOutTheInterval) {
  test::FakeServices fakes;
  auto app = test::make_app(fakes);
  GameWatchOptions options;
  // With a one-hour interval, only the stop request can end the loop within the bound checked
  // below.
  options.interval = std::chrono::hours(1);
  options.is_running = [] { return true; };
  const auto start = std::chrono::steady_clock::now();
  {
    std::jthread watcher([&](std::stop_token stop) { game_watch_loop(app, options, stop); });
  }
  // A stop that waited out the hour would still be sleeping here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // No event was recorded, even though the check always answers true.
  EXPECT_TRUE(fakes.events->events().empty());
}

}  // namespace
}  // namespace obryn
