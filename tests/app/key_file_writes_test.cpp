#include "app/game/key_file_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fakes.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;

// What the jobs did, in the order they did it.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

KeyFileWrites::Job job(Log& log, std::string name, std::function<void()> then = [] {}) {
  return {[&log, name, then] {
            log.add(name + " ran");
            then();
          },
          [&log, name](const std::string& why) { log.add(name + " failed: " + why); }};
}

// A job that throws ends there: its caller is told why, and every later job runs, in order,
// whether the line runs on a pool or inline. Even a failure that cannot be told stops nothing.
TEST(KeyFileWrites, AJobThatThrowsDoesNotStopTheNextOnes) {
  for (const bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "on a pool" : "inline");
    auto tasks = std::make_shared<test::ThreadTasks>();
    auto line = std::make_shared<KeyFileWrites>();
    Log log;
    const std::shared_ptr<TaskPool> on = pool ? tasks : nullptr;
    line->push(on, job(log, "first", [] { throw std::runtime_error("disk on fire"); }));
    line->push(on, job(log, "second", [] { throw 42; }));
    KeyFileWrites::Job mute = job(log, "third", [] { throw std::runtime_error("again"); });
    mute.failed = [](const std::string&) { throw std::runtime_error("nobody to tell"); };
    line->push(on, std::move(mute));
    line->push(on, job(log, "fourth"));
    ASSERT_TRUE(line->wait_idle(60s));
    tasks->join_all();
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"first ran", "first failed: disk on fire", "second ran",
                                                     "second failed: stopped by an unexpected error", "third ran",
                                                     "fourth ran"}));
  }
}

// The program waits for the line before it exits: a job still running, and one behind it,
// both end before the wait does.
TEST(KeyFileWrites, WaitingForTheLineOutlastsItsJobs) {
  auto tasks = std::make_shared<test::ThreadTasks>();
  auto line = std::make_shared<KeyFileWrites>();
  Log log;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  line->push(tasks, job(log, "held", [gate] { gate.wait(); }));
  line->push(tasks, job(log, "behind"));
  EXPECT_FALSE(line->wait_idle(0ms));
  go.set_value();
  ASSERT_TRUE(line->wait_idle(60s));
  EXPECT_EQ(log.copy(), (std::vector<std::string>{"held ran", "behind ran"}));
  tasks->join_all();
  // Idle again, the line starts the next job at once.
  line->push(tasks, job(log, "later"));
  ASSERT_TRUE(line->wait_idle(60s));
  EXPECT_EQ(log.copy().back(), "later ran");
  tasks->join_all();
}

}  // namespace
}  // namespace obryn
