#pragma once
// What a window manager does to the program's window, for the whole-program tests. libX11 is
// opened at run time so the tests need no link to it; its headers stay out of the tests
// because their macros clash with GoogleTest's names.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace obryn::test {

class XSession {
 public:
  using WindowId = unsigned long;

  // The display of $DISPLAY, or nullptr.
  static std::unique_ptr<XSession> open();
  ~XSession();

  // The largest top-level window of process `pid` titled `title`.
  std::optional<WindowId> window_of(pid_t pid, const std::string& title);
  bool viewable(WindowId w);
  // The close button: WM_DELETE_WINDOW through WM_PROTOCOLS.
  void request_close(WindowId w);

 private:
  struct Api;
  XSession();
  std::unique_ptr<Api> api_;
};

}  // namespace obryn::test
