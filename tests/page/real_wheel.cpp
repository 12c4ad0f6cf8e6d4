/*
 * Plays pointer moves and wheel button presses through the X test extension on the display opened
 * at construction. Check ok() first, since move_to and turn use the display without checking it;
 * each of them ends with XSync so the server has the events before it returns.
 */
#include "tests/page/real_wheel.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace obryn::test {
namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

RealWheel::RealWheel() : display_(XOpenDisplay(nullptr)) {}

RealWheel::~RealWheel() {
  if (display_) XCloseDisplay(dpy(display_));
}

bool RealWheel::ok() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return display_ && XTestQueryExtension(dpy(display_), &event, &error, &major, &minor);
}

void RealWheel::move_to(int x, int y) {
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XSync(dpy(display_), False);
}

void RealWheel::turn(int clicks, bool up, unsigned long gap_ms) {
  const unsigned button = up ? 4 : 5;
  for (int i = 0; i < clicks; ++i) {
    // The last argument is a delay in milliseconds: the first press goes at once (CurrentTime is
    // zero), and each later press waits gap_ms.
    XTestFakeButtonEvent(dpy(display_), button, True, i == 0 ? CurrentTime : gap_ms);
    XTestFakeButtonEvent(dpy(display_), button, False, CurrentTime);
  }
  XSync(dpy(display_), False);
}

}  // namespace obryn::test
