#include "core/util/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace obryn {
namespace {

using namespace std::chrono_literals;

struct Fired {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
};

// The clock's one timer thread sleeps until the earliest due time: a timer added after a much
// later one must not wait behind it.
TEST(SystemClock, TimersFireInTheOrderOfTheirDueTimesWhicheverCameFirst) {
  auto fired = std::make_shared<Fired>();
  const auto note = [fired](std::string name) {
    return [fired, name] {
      std::lock_guard lock(fired->mutex);
      fired->names.push_back(name);
      fired->changed.notify_all();
    };
  };
  const auto& clock = system_clock();
  clock->call_after(std::chrono::hours(1), note("in an hour"));
  clock->call_after(300ms, note("soon"));
  clock->call_after(0ms, note("at once"));
  std::unique_lock lock(fired->mutex);
  ASSERT_TRUE(fired->changed.wait_for(lock, 60s, [&] { return fired->names.size() >= 2; }));
  EXPECT_EQ(fired->names, (std::vector<std::string>{"at once", "soon"}));
}

}  // namespace
}  // namespace obryn
