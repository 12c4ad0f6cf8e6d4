#pragma once
#include <functional>
#include <thread>

#include "app/runtime/main_loop.hpp"

namespace obryn {

// The GLib default main context. Build it on the thread that runs the loop.
class GlibMainLoop final : public MainLoop {
 public:
  GlibMainLoop();
  // Always queued, never run inline, so a caller on the loop thread is not re-entered.
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

 private:
  std::thread::id owner_;
};

}  // namespace obryn
