#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>


// What the shell asks the X server directly: the compositor, the active window and its owner,
// and the pointer buttons. A connection of its own, so that it may be used from
// any thread; every call holds the one lock.
namespace aviary::shell {

// A window id as the trace lines write it: "0x" and hex digits.
std::string hex_window(std::uint64_t window);

class X11Desktop final {
 public:
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Someone owns _NET_WM_CM_S<screen>: translucent windows are composited.
  bool compositor_running();
  // _NET_ACTIVE_WINDOW of the root; 0 when none or unknown.
  std::uint64_t active_window();
  // _NET_WM_PID of the window; 0 when unknown.
  int window_pid(std::uint64_t window);
  // Mapped and not iconic (_NET_WM_STATE_HIDDEN).
  bool window_shown(std::uint64_t window);
  // Asks the window manager to activate the window; false when there is none to ask.
  bool request_activate(std::uint64_t window);
  // The primary button (the right one when the buttons are swapped) is held down.
  bool primary_button_down();

 private:
  std::mutex mutex_;
  void* display_ = nullptr;
};

}  // namespace aviary::shell
