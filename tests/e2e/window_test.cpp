/*
 * Checks the program's window through the test session. It verifies that the window opens at
 * 1120×700, centred on a screen large enough to hold it. It also verifies that a request to shrink
 * the window below 900×600 leaves it at that minimum size.
 */
#include "tests/e2e/program_fixture.hpp"

namespace obryn::test {
namespace {

using WindowTest = ProgramTest;

TEST_F(WindowTest, OpensCentredAt1120x700) {
  auto rect = session_->window_rect();
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ((*rect)["width"], 1120);
  EXPECT_EQ((*rect)["height"], 700);
  auto screen = session_->execute("return [screen.width, screen.height];");
  ASSERT_TRUE(screen) << screen.error();
  const int sw = (*screen)[0], sh = (*screen)[1];
  // Centring is only defined on a screen that holds the whole window.
  if (sw >= 1120 && sh >= 700) {
    // Allows 1 px either way, so rounding down an odd gap still passes. For example, a 1920-wide
    // screen expects x = 400.
    EXPECT_NEAR((*rect)["x"].get<int>(), (sw - 1120) / 2, 1);
    EXPECT_NEAR((*rect)["y"].get<int>(), (sh - 700) / 2, 1);
  }
}

TEST_F(WindowTest, CannotBeMadeSmallerThan900x600) {
  // The request succeeds, but the window is expected to stay at 900×600.
  auto set = session_->command("POST", "/window/rect", {{"width", 640}, {"height", 400}});
  ASSERT_TRUE(set) << set.error();
  auto rect = session_->window_rect();
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ((*rect)["width"], 900);
  EXPECT_EQ((*rect)["height"], 600);
}

}  // namespace
}  // namespace obryn::test
