/*
 * Runs the launcher as a child process with the frame probe switched on and exposes what the probe
 * writes. records() parses the probe's JSON-lines log in the home's configuration folder, and
 * wait_for() polls it until a record satisfies a predicate. click() finds the launcher's top-level
 * window by its _NET_WM_PID property. It then sends a left click through XTEST at a page point
 * offset from that window's origin. Indices from wait_for are positions in records(), so callers
 * apply them to a later records() read.
 */
#include "bench/startup/player_run.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::bench {

namespace fs = std::filesystem;

namespace {

// The viewable top-level window of process `pid` (GTK names its process on it), or None.
Window window_of(Display* display, Window under, long pid, int depth = 0) {
  // With only_if_exists set, the atom is None when no client has created it; then no window can
  // carry the property, so the search ends at once.
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (wm_pid == None) return None;
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root_return, &parent_return, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Asks for one 32-bit CARDINAL; Xlib returns format-32 items as long, hence the read as
    // unsigned long.
    if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data) {
      XWindowAttributes attrs;
      // The window must both carry this pid and be viewable, so unmapped windows of the same
      // process are passed over.
      if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid) &&
          XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable)
        found = children[i];
      XFree(data);
    }
    // Descends while depth < 2, so windows up to three levels below `under` are checked. The first
    // match in this search order wins.
    if (found == None && depth < 2) found = window_of(display, children[i], pid, depth + 1);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::expected<PlayerRun, std::string> PlayerRun::start(const std::string& program, const fs::path& home) {
  auto env = test::private_home_env(home);
  env["OBRYN_TEST_FRAME_PROBE"] = "1";
  // The child's output goes to program.log in the home, which log() reads back.
  auto process = test::ChildProcess::start({program}, test::environment_with(env), home / "program.log");
  if (!process) return std::unexpected(process.error());
  return PlayerRun(std::move(*process), home);
}

std::string PlayerRun::log() const {
  std::error_code ec;
  // The error_code form keeps exists() from throwing; with no log yet the answer is empty.
  return fs::exists(home_ / "program.log", ec) ? test::read_file(home_ / "program.log") : std::string();
}

std::vector<ProbeRecord> PlayerRun::records() const {
  std::vector<ProbeRecord> out;
  std::ifstream in(home_ / ".config" / "ObrynLauncher" / "frame_probe.log");
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions yields a discarded value on bad input, which is not an object and
    // so is skipped.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;  // a line still being written
    ProbeRecord r;
    // Every field is read as a number with a default: a missing play_x stays -1, and the flags are
    // true for any nonzero value.
    r.at = j.value("at", 0.0);
    r.gap = j.value("gap", 0.0);
    r.frames = static_cast<int>(j.value("frames", 0.0));
    r.progress = static_cast<int>(j.value("progress", 0.0));
    r.texts = j.value("texts", 0.0);
    r.play_x = j.value("play_x", -1.0);
    r.play_y = j.value("play_y", -1.0);
    r.play_install = j.value("play_install", 0.0) != 0;
    r.play_enabled = j.value("play_enabled", 0.0) != 0;
    out.push_back(r);
  }
  return out;
}

std::optional<std::size_t> PlayerRun::wait_for(const std::function<bool(const ProbeRecord&)>& ready,
                                               std::chrono::seconds limit, std::size_t from) const {
  // The deadline is checked only after a full scan, so even an expired limit gets one scan. Each
  // pass rereads the whole file from `from`.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto all = records();
    for (std::size_t i = from; i < all.size(); ++i)
      if (ready(all[i])) return i;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::expected<void, std::string> PlayerRun::click(double page_x, double page_y) const {
  // Each click opens its own connection, which is closed on every path before returning.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected("cannot open the display");
  int event, error, major, minor;
  std::expected<void, std::string> result;
  const Window root = DefaultRootWindow(display);
  const Window window = window_of(display, root, pid());
  int x = 0, y = 0;
  Window child;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    result = std::unexpected("the X server has no XTEST");
  } else if (window == None || !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
    result = std::unexpected("the launcher's window is not on the screen");
  } else {
    // The web view fills the window, and the page is drawn at scale 1.
    XTestFakeMotionEvent(display, -1, x + static_cast<int>(page_x), y + static_cast<int>(page_y), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // XSync makes the server process the fake events before the connection is closed.
    XSync(display, False);
  }
  XCloseDisplay(display);
  return result;
}

}  // namespace obryn::bench
