// The window's layout in the real program at the sizes players use: the home columns and their
// clamps, the narrow-window rules, fixed header and footer, and a page that never scrolls.
// Screenshots go under the build folder for people to look at.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/program_fixture.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using PageLayoutTest = ProgramTest;

// The column width grows by `grow` pixels for each pixel of window width beyond 1200, held between
// lo and hi. For example, with the left column at 1600 wide, 240 + 400 × 0.35 = 380, which is the
// cap; at 1120 the sum is 212, which is raised to 240.
double clamp_width(double lo, double grow, double hi, double window) {
  return std::clamp(lo + (window - 1200) * grow, lo, hi);
}

TEST_F(PageLayoutTest, ColumnsHeaderAndFooterAtEverySize) {
  const fs::path shots = fs::path(OBRYN_PROGRAM_PATH).parent_path() / "screenshots";
  fs::create_directories(shots);
  struct Size {
    int w, h;
  };
  // 1040 and 1041 sit on either side of the narrow threshold (w <= 1040), so each rule set is
  // checked right at its edge.
  for (const Size size : {Size{900, 600}, Size{1040, 650}, Size{1041, 650}, Size{1120, 700}, Size{1200, 760}, Size{1600, 1000}, Size{1900, 1000}}) {
    const std::string label = std::to_string(size.w) + "x" + std::to_string(size.h);
    auto set = session_->command("POST", "/window/rect", {{"width", size.w}, {"height", size.h}});
    ASSERT_TRUE(set) << set.error();
    // Resizing lands asynchronously. The script polls until innerWidth equals the requested width,
    // then waits one animation frame so that layout has settled before it measures.
    auto boxes = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const want = arguments[0];
      const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect();
                             return { x: r.left, w: r.width, h: r.height, bottom: r.bottom }; };
      const measure = () => ({
        w: innerWidth, h: innerHeight,
        left: box('#home .col-left'), centre: box('#home .col-centre'), right: box('#home .col-right'),
        header: box('header'), footer: box('footer'), picker: box('.ver-pick'), play: box('#play'),
        scroll: document.scrollingElement.scrollHeight, playFont: getComputedStyle(document.getElementById('play')).fontSize });
      const wait = () => innerWidth === want ? requestAnimationFrame(() => done(measure())) : setTimeout(wait, 20);
      wait();
    )JS",
                                           {size.w});
    ASSERT_TRUE(boxes) << label << ": " << boxes.error();
    const json& b = *boxes;
    const double w = b["w"];
    const bool narrow = w <= 1040;
    // Narrow windows use fixed widths. Otherwise, for example, the right column at 1900 is 300 +
    // 700 × 0.4 = 580, which is clamped to 460.
    const double left = narrow ? 210 : clamp_width(240, 0.35, 380, w);
    const double right = narrow ? 270 : clamp_width(300, 0.4, 460, w);
    const double gap = narrow ? 10 : 14;
    EXPECT_NEAR(b["left"]["w"].get<double>(), left, 1) << label;
    EXPECT_NEAR(b["right"]["w"].get<double>(), right, 1) << label;
    EXPECT_NEAR(b["centre"]["x"].get<double>() - (b["left"]["x"].get<double>() + b["left"]["w"].get<double>()), gap, 1)
        << label;
    // The measured x is added to the expected width, not the measured one, so a wrong width also
    // moves this check off the window's edge.
    EXPECT_NEAR(b["right"]["x"].get<double>() + right + gap, w, 1) << label << ": the right column ends one gap from the edge";
    EXPECT_EQ(b["header"]["h"], 52) << label;
    EXPECT_EQ(b["footer"]["h"], 76) << label;
    EXPECT_NEAR(b["footer"]["bottom"].get<double>(), b["h"].get<double>(), 0.5) << label;
    // The scroll height equals the viewport height only when nothing overflows the page.
    EXPECT_EQ(b["scroll"], b["h"]) << label << ": the page itself never scrolls";
    EXPECT_EQ(b["picker"]["w"], narrow ? 200 : 240) << label;
    EXPECT_EQ(b["play"]["w"], narrow ? 200 : 250) << label;
    EXPECT_EQ(b["playFont"], narrow ? "20px" : "22px") << label;
    EXPECT_LE(b["play"]["x"].get<double>() + b["play"]["w"].get<double>(), w) << label;

    // One screenshot is taken per size, named layout-WxH.png in the screenshots folder beside the
    // program.
    auto png = session_->screenshot();
    ASSERT_TRUE(png) << png.error();
    write_file(shots / ("layout-" + label + ".png"), *png);
  }
}

}  // namespace
}  // namespace obryn::test
