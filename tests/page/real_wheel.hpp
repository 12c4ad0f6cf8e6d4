#pragma once
// Real wheel clicks on the test display: the X server's own button presses (4 turns the wheel
// up, 5 down) where the pointer stands, which reach the page through GDK as a player's wheel
// does, smooth scroll and all. WebKitWebDriver's wheel actions cannot stand in: each scroll it
// performs is followed by one of the opposite delta.

namespace obryn::test {

class RealWheel {
 public:
  RealWheel();
  ~RealWheel();
  RealWheel(const RealWheel&) = delete;
  RealWheel& operator=(const RealWheel&) = delete;

  // The display and its test extension are there.
  bool ok() const;
  // Puts the pointer at a point of the screen.
  void move_to(int x, int y);
  // `clicks` turns of the wheel, up or down, `gap_ms` apart as the server plays them.
  void turn(int clicks, bool up, unsigned long gap_ms);

 private:
  void* display_;  // the X display (Xlib's types stay out of the tests' headers)
};

}  // namespace obryn::test
