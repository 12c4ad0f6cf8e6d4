#pragma once

namespace obryn {

struct LaunchOptions {
  bool automation = false;  // "--automation": let a WebDriver session drive the window
};

// From process entry to the running event loop; never returns.
[[noreturn]] void launcher_main(LaunchOptions options);

}  // namespace obryn
