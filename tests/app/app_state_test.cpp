/*
 * Checks that an App built from start-up values shows them unchanged and that its other state
 * starts null or false.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

namespace obryn {
namespace {

TEST(AppState, StartsWithTheValuesOfTheProgramStart) {
  Settings s;
  s.lang = "de";
  App app(s, nullptr, {nlohmann::json("n1")}, true, {});
  EXPECT_EQ(app.settings.copy().lang, "de");
  EXPECT_EQ(app.release_news.copy().size(), 1u);
  EXPECT_TRUE(app.game_running.load());
  EXPECT_FALSE(app.busy.load());
  EXPECT_EQ(app.config.copy(), nullptr);
  EXPECT_EQ(app.update_cancel.copy(), nullptr);
  app.emit("news", nullptr);  // no sink wired: silently nothing
}

}  // namespace
}  // namespace obryn
