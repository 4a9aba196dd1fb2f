#pragma once

#include <Qt>

class QWidget;

// Window flag and window-manager state changes of windows that already exist.
namespace aviary::shell {

// Every flag change after creation goes through here. It changes the native window in place:
// QWidget::setWindowFlags destroys and re-creates the X window, losing its type, its states and
// its input shape. For a mapped window the toolkit asks the window manager through
// _NET_WM_STATE client messages (on top: _NET_WM_STATE_ABOVE).
void set_window_flag(QWidget* window, Qt::WindowType flag, bool on);

// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER, written before the window is mapped.
// A window manager drops _NET_WM_STATE when it withdraws a window, so this goes before every
// show.
void mark_skip_taskbar(QWidget* window);

}  // namespace aviary::shell
