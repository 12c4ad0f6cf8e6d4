/*
 * Checks that `Guarded::with` runs each read-modify-write exclusively: eight threads adding 10000
 * each must total exactly 80000, with no lost update.
 */
#include "core/util/guarded.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace obryn {
namespace {

TEST(Guarded, WithSerialisesReadModifyWrite) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.with([](int& v) { v = v + 1; });
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter.copy(), 80000);
}

}  // namespace
}  // namespace obryn
