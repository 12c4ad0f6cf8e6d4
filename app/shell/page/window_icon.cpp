#include <algorithm>
#include <cmath>

#include "app/shell/page/app_context.hpp"

namespace obryn {

// A dark rounded tile with a gold ring: readable at 16 px in a taskbar and at 32 px in a
// window switcher. Edges are anti-aliased by coverage so the icon has no jagged rim.
WindowIcon make_window_icon() {
  WindowIcon px{};
  constexpr double side = window_icon_side;
  constexpr double c = side / 2.0;
  auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
  for (int y = 0; y < window_icon_side; ++y) {
    for (int x = 0; x < window_icon_side; ++x) {
      const double fx = x + 0.5, fy = y + 0.5;
      // Rounded square, corner radius 7.
      const double r = 7.0;
      const double qx = std::max(std::abs(fx - c) - (c - 1.0 - r), 0.0);
      const double qy = std::max(std::abs(fy - c) - (c - 1.0 - r), 0.0);
      const double tile = clamp01(r + 0.5 - std::hypot(qx, qy));
      // Ring between radius 8 and 12.
      const double d = std::hypot(fx - c, fy - c);
      const double ring = clamp01(std::min(d - 7.5, 12.5 - d));
      // Background: dark slate with a slight vertical gradient.
      const double shade = 1.0 - fy / side * 0.35;
      double red = 38 * shade, green = 34 * shade, blue = 46 * shade;
      red = red * (1 - ring) + 214 * ring;
      green = green * (1 - ring) + 168 * ring;
      blue = blue * (1 - ring) + 74 * ring;
      std::uint8_t* p = &px[static_cast<size_t>((y * window_icon_side + x) * 4)];
      p[0] = static_cast<std::uint8_t>(std::lround(red));
      p[1] = static_cast<std::uint8_t>(std::lround(green));
      p[2] = static_cast<std::uint8_t>(std::lround(blue));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * tile));
    }
  }
  return px;
}

}  // namespace obryn
