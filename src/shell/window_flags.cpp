/*
 * Changes flags and taskbar hints on windows in place, through the native window handle or the X
 * property, so that the X window is kept.
 */
#include "shell/window_flags.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace aviary::shell {

void set_window_flag(QWidget* window, Qt::WindowType flag, bool on) {
  if (window == nullptr) return;
  // Null until the native window exists; then only the widget's record changes, and creation picks
  // it up.
  QWindow* handle = window->windowHandle();
  // The native window's flags are the truth: click-through sets its flag there alone.
  Qt::WindowFlags flags = handle != nullptr ? handle->flags() : window->windowFlags();
  if (flags.testFlag(flag) == on) return;
  flags.setFlag(flag, on);
  window->overrideWindowFlags(flags);  // the widget's record only, so it never re-creates
  if (handle != nullptr) handle->setFlags(flags);
}

void mark_skip_taskbar(QWidget* window) {
  if (window == nullptr) return;
  // Null when Qt runs on a platform other than X11, where there is no such property to write.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  // winId() creates the native window if there is none yet, so the property can be set before the
  // first show.
  const auto id = static_cast<Window>(window->winId());
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom wanted[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
  // Append only what is missing, so that repeated shows do not grow the list.
  std::vector<Atom> have;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, id, state, 0, 64, False, XA_ATOM, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib returns format 32 data as an array of longs, the size of Atom, even where a long has
      // 64 bits.
      auto* atoms = reinterpret_cast<Atom*>(data);
      have.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  std::vector<Atom> add;
  for (Atom a : wanted) {
    if (std::find(have.begin(), have.end(), a) == have.end()) add.push_back(a);
  }
  if (!add.empty()) {
    // Appending keeps states set by others: with SKIP_TASKBAR already listed, only SKIP_PAGER is
    // added.
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(add.data()), static_cast<int>(add.size()));
  }
  XFlush(display);
}

}  // namespace aviary::shell
