/*
 * Loads libX11 with dlopen at run time, resolves each Xlib function it needs into Api and opens
 * the display named by $DISPLAY, so the tests can act like a window manager without linking to X.
 * open() must succeed before any other method is called, since every method uses the display and
 * function pointers it fills in. window_of walks the root window's direct children and keeps the
 * largest one whose _NET_WM_PID and title match. viewable reads the map state, and request_close
 * sends the close-button message and flushes it. The destructor closes the display before
 * unloading the library.
 */
#include "tests/e2e/platform_x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace obryn::test {

// decltype gives each field the exact type of the Xlib declaration, so calls through these
// pointers are type-checked like direct calls.
struct XSession::Api {
  void* lib = nullptr;
  Display* display = nullptr;
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XQueryTree) query_tree = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XFetchName) fetch_name = nullptr;
  decltype(&::XGetWindowProperty) get_window_property = nullptr;
  decltype(&::XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&::XSendEvent) send_event = nullptr;
  decltype(&::XFlush) flush = nullptr;
};

XSession::XSession() : api_(std::make_unique<Api>()) {}

XSession::~XSession() {
  // The display goes first because close_display points into the library that dlclose unloads; a
  // failed open leaves later fields null, hence each check.
  if (api_->display) api_->close_display(api_->display);
  if (api_->lib) dlclose(api_->lib);
}

std::unique_ptr<XSession> XSession::open() {
  std::unique_ptr<XSession> x(new XSession());
  Api& a = *x->api_;
  a.lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!a.lib) return nullptr;
  // Casts the dlsym result to the field's own pointer type and reports whether the symbol exists;
  // the || chain stops at the first missing symbol, and the returned nullptr lets x's destructor
  // unload the library.
  auto load = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(a.lib, name));
    return fn != nullptr;
  };
  if (!load(a.open_display, "XOpenDisplay") || !load(a.close_display, "XCloseDisplay") ||
      !load(a.intern_atom, "XInternAtom") || !load(a.query_tree, "XQueryTree") ||
      !load(a.free, "XFree") || !load(a.fetch_name, "XFetchName") ||
      !load(a.get_window_property, "XGetWindowProperty") ||
      !load(a.get_window_attributes, "XGetWindowAttributes") ||
      !load(a.send_event, "XSendEvent") || !load(a.flush, "XFlush"))
    return nullptr;
  // A null name makes Xlib use the DISPLAY environment variable.
  a.display = a.open_display(nullptr);
  if (!a.display) return nullptr;
  return x;
}

std::optional<XSession::WindowId> XSession::window_of(pid_t pid, const std::string& title) {
  Api& a = *api_;
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!a.query_tree(a.display, DefaultRootWindow(a.display), &root_return, &parent, &children,
                    &count))
    return std::nullopt;
  std::optional<WindowId> found;
  long found_area = 0;
  // With only_if_exists False the atom is created if no client has made it yet, so the lookup
  // cannot fail for that reason.
  const Atom pid_atom = a.intern_atom(a.display, "_NET_WM_PID", False);
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for one CARDINAL item; Xlib hands back format-32 data as an array of long, which is why
    // it is read through long* rather than a 32-bit type.
    if (a.get_window_property(a.display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                              &format, &items, &after, &data) == Success &&
        data && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
      char* name = nullptr;
      if (a.fetch_name(a.display, children[i], &name) && name) {
        // The process also has a client-leader window and a tray icon window under that
        // title; the main window is the largest.
        XWindowAttributes attributes{};
        // Area is computed in long so width*height cannot overflow int, and the strict > keeps the
        // first of equal-sized windows: an 800x600 window (480000) replaces a 16x16 one (256),
        // never the reverse.
        if (title == name && a.get_window_attributes(a.display, children[i], &attributes) &&
            static_cast<long>(attributes.width) * attributes.height > found_area) {
          found = children[i];
          found_area = static_cast<long>(attributes.width) * attributes.height;
        }
        a.free(name);
      }
    }
    // Freed for every child the property call returned data for, matched or not.
    if (data) a.free(data);
  }
  if (children) a.free(children);
  return found;
}

bool XSession::viewable(WindowId w) {
  XWindowAttributes attributes{};
  return api_->get_window_attributes(api_->display, w, &attributes) &&
         attributes.map_state == IsViewable;
}

void XSession::request_close(WindowId w) {
  Api& a = *api_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = a.intern_atom(a.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Format 32 makes data.l the payload; l[0] names the protocol and l[1] carries the timestamp.
  event.xclient.data.l[0] = static_cast<long>(a.intern_atom(a.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. The flush is needed because Xlib buffers requests until then.
  a.send_event(a.display, w, False, NoEventMask, &event);
  a.flush(a.display);
}

}  // namespace obryn::test
