#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <mutex>

#include "platform/linux/desktop.h"

namespace aviary::platform {

namespace {

// One display connection for the process's life, opened on first use. A failed open is tried
// again on the next call, since the session's X server may come later than we do.
class XssIdle final : public Idle {
 public:
  ~XssIdle() override {
    if (info_ != nullptr) XFree(info_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Result<std::uint64_t> idle_millis() override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) return err("no X display");
      int event_base = 0;
      int error_base = 0;
      has_extension_ = XScreenSaverQueryExtension(display_, &event_base, &error_base) != 0;
      if (has_extension_) info_ = XScreenSaverAllocInfo();
    }
    if (!has_extension_ || info_ == nullptr)
      return err("the X server has no screen saver extension");
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_) == 0) {
      return err("the X server did not tell the idle time");
    }
    // The server subtracts its 32-bit millisecond clocks with wrapping, so the value stays right
    // across the clock's wrap; it is a 32-bit field on the wire.
    return static_cast<std::uint64_t>(info_->idle & 0xffffffffUL);
  }

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
  XScreenSaverInfo* info_ = nullptr;
  bool has_extension_ = false;
};

}  // namespace

std::unique_ptr<Idle> make_linux_idle() { return std::make_unique<XssIdle>(); }

}  // namespace aviary::platform
