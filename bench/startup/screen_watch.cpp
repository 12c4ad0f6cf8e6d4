#include "bench/startup/screen_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <memory>

namespace obryn::bench {

namespace {

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

std::unique_ptr<ScreenWatch> ScreenWatch::start() {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::unique_ptr<ScreenWatch> w(new ScreenWatch());
  w->display_ = d;
  w->thread_ = std::thread([p = w.get()] { p->loop(); });
  return w;
}

ScreenWatch::~ScreenWatch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::uint64_t ScreenWatch::grab() {
  auto* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, root, &attrs);
  XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!img) return 0;
  // FNV-1a over every 7th byte: a drawn text or box changes far more pixels than that, and
  // the watch must leave the processor to the program it measures.
  std::uint64_t h = 1469598103934665603ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(img->data);
  const std::size_t n = static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
  for (std::size_t i = 0; i < n; i += 7) h = (h ^ bytes[i]) * 1099511628211ull;
  XDestroyImage(img);
  return h;
}

void ScreenWatch::loop() {
  while (!stop_) {
    const double at = epoch_ms();
    const std::uint64_t h = grab();
    {
      std::lock_guard lock(mutex_);
      last_grab_ms_ = at;
      if (changes_.empty() || changes_.back().hash != h) changes_.push_back({at, h});
    }
    struct timespec pause {0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::uint64_t ScreenWatch::current() {
  // The grabbing thread owns the connection's requests; read its latest picture instead.
  const double asked = epoch_ms();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // The picture of a grab that began after the question was asked.
      if (last_grab_ms_ > asked && !changes_.empty()) return changes_.back().hash;
    }
    struct timespec pause {0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::optional<double> ScreenWatch::appeared(std::uint64_t hash) {
  std::lock_guard lock(mutex_);
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
    if (it->hash == hash) return it->at_ms;
  return std::nullopt;
}

}  // namespace obryn::bench
