#pragma once
// Base of the screen tests: one page harness per test, at the window's start size unless the
// test asks for another before it opens the page. A screen test reads like this:
//
//   TEST_F(PageTest, RefusedRefreshShowsItsText) {
//     page().set_answer("get_status", status);           // fixtures stay over reloads
//     page().set_failure("refresh", "offline: no mirror");
//     page().reload();                                    // the page starts again with them
//     page().push("game_running", true);                  // an event as the back end sends it
//     EXPECT_EQ(page().element("#toast").text, "offline: no mirror");
//     EXPECT_EQ(page().calls("refresh").size(), 1u);      // {seq, cmd, args} per call
//     for (auto size : screen_sizes) {
//       page().resize(size.width, size.height);
//       page().screenshot("home");                        // build-test/screenshots/home-900x600.png
//     }
//   }
//
// Inside the page the same controls are on `pageHarness` (setAnswer, setFailure, clearAnswer,
// release, push, calls, clearCalls, reset), each answering a promise.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/page_harness.hpp"

namespace obryn::test {

// The three window sizes every screen is looked at in.
struct WindowSize {
  int width;
  int height;
};
inline constexpr WindowSize screen_sizes[] = {{900, 600}, {1120, 700}, {1600, 1000}};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void TearDown() override {
    if (HasFailure() && page_) std::cerr << "--- harness.log\n" << page_->log_text() << "---\n";
    page_.reset();
  }

  // (Re)starts the harness with the window at the given inner size.
  void open(int width = 1120, int height = 700) {
    page_.reset();
    PageHarnessOptions options;
    options.program = OBRYN_PAGE_HARNESS_PATH;
    options.width = width;
    options.height = height;
    options.screenshots = OBRYN_SCREENSHOT_DIR;
    auto started = PageHarness::start(options);
    ASSERT_TRUE(started) << started.error();
    page_ = std::move(*started);
  }

  PageHarness& page() { return *page_; }

  // The element shows and every edge of it lies inside the panel around it.
  void expect_inside_panel(const std::string& css, const std::string& panel_css) {
    const auto panel = page().element(panel_css);
    const auto e = page().element(css);
    ASSERT_TRUE(e.visible) << css;
    EXPECT_GE(e.box.x, panel.box.x - 0.5) << css;
    EXPECT_GE(e.box.y, panel.box.y - 0.5) << css;
    EXPECT_LE(e.box.right(), panel.box.right() + 0.5) << css;
    EXPECT_LE(e.box.bottom(), panel.box.bottom() + 0.5) << css;
  }

  std::unique_ptr<PageHarness> page_;
};

}  // namespace obryn::test
