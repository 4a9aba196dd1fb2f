/*
 * Answers questions about windows, the compositor and the pointer over a private X connection, and
 * sends activation requests on it. The methods take the lock, give up with 0 or false when there
 * is no connection, and then make their Xlib calls. Single-value properties go through one shared
 * reader.
 */
#include "shell/x11_desktop.h"

#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace aviary::shell {

std::string hex_window(std::uint64_t window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// One CARDINAL or WINDOW value of a property; none when absent.
std::optional<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  // With True the atom is looked up, not created. If no client has ever named it, no window can
  // carry the property.
  Atom prop = XInternAtom(d, name, True);
  if (prop == 0) return std::nullopt;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> out;
  // A property of another type comes back with a count of 0 and so reads as absent. Format 32 data
  // arrives as a long.
  if (count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return out;
}

// Xlib's default handler exits the process on an error such as BadWindow. With this one the failed
// call just returns its failure status. Xlib keeps a single handler for the whole process, not one
// per connection.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Desktop::X11Desktop() {
  // A null name means the DISPLAY environment variable. On failure display_ stays null, which the
  // methods test for.
  display_ = XOpenDisplay(nullptr);
  // A window that vanished between two calls must not end the program.
  XSetErrorHandler(ignore_errors);
}

// The lock is not taken here, so no other thread may still be inside a call.
X11Desktop::~X11Desktop() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

bool X11Desktop::compositor_running() {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return false;
  Display* d = dpy(display_);
  // For screen 0 the selection is _NET_WM_CM_S0.
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  Atom sel = XInternAtom(d, name.c_str(), False);
  return XGetSelectionOwner(d, sel) != 0;
}

std::uint64_t X11Desktop::active_window() {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return 0;
  Display* d = dpy(display_);
  return long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

int X11Desktop::window_pid(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr || window == 0) return 0;
  return static_cast<int>(
      long_property(dpy(display_), static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL).value_or(0));
}

bool X11Desktop::window_shown(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr || window == 0) return false;
  Display* d = dpy(display_);
  XWindowAttributes attrs;
  // Zero means the attributes could not be read, for instance because the window is gone; it then
  // counts as not shown.
  if (XGetWindowAttributes(d, static_cast<Window>(window), &attrs) == 0) return false;
  // IsViewable also requires every ancestor to be mapped, so a window inside an unmapped frame
  // fails here.
  if (attrs.map_state != IsViewable) return false;
  Atom state = XInternAtom(d, "_NET_WM_STATE", True);
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", True);
  // If either atom was never created, no window can be marked hidden, and being mapped is enough.
  if (state == 0 || hidden == 0) return true;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool shown = true;
  if (XGetWindowProperty(d, static_cast<Window>(window), state, 0, 64, False, XA_ATOM, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) shown = shown && atoms[i] != hidden;
    XFree(data);
  }
  return shown;
}

bool X11Desktop::request_activate(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr || window == 0) return false;
  Display* d = dpy(display_);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  if (active == 0) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = static_cast<Window>(window);
  ev.xclient.message_type = active;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager-like tool: honoured without focus-stealing checks
  ev.xclient.data.l[1] = CurrentTime;
  // The message names the target window but goes to the root with these masks, which is how it
  // reaches the window manager.
  Status sent = XSendEvent(d, DefaultRootWindow(d), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // No reply is awaited, so without the flush the request could sit in Xlib's buffer.
  XFlush(d);
  // True says the event was sent, not that the window manager acted on it.
  return sent != 0;
}

bool X11Desktop::primary_button_down() {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return false;
  Display* d = dpy(display_);
  unsigned char map[8] = {};
  int n = XGetPointerMapping(d, map, 8);
  bool swapped = n >= 3 && map[0] == 3;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  return (mask & (swapped ? Button3Mask : Button1Mask)) != 0;
}

}  // namespace aviary::shell
