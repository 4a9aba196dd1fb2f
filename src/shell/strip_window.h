#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/strip_geometry.h"
#include "desktop/tray_items.h"
#include "platform/event_sink.h"
#include "util/result.h"

class QEvent;

namespace aviary::shell {

class Shell;
class WebWindow;

// The strip: strip.html in a frameless, translucent dock window without a taskbar entry, placed
// once, remembered at every move, sized to what its page asks and kept on a screen. UI thread
// only, except where a method says otherwise.
class StripWindow final : public QObject {
 public:
  StripWindow(Shell& shell, platform::EventSink& events, std::filesystem::path data_dir,
              QObject* parent = nullptr);
  ~StripWindow() override;

  Result<void> set(bool on);
  void resize(double width, std::optional<double> height, std::optional<double> shift);
  // The keep-on-screen step; sizes and points physical.
  void keep_on_screen(std::optional<geometry::Size> new_size, std::optional<geometry::Point> moved);

  // Any thread.
  void set_items(std::vector<tray::TrayItem> items);
  std::string items_json() const;
  void set_vertical(bool vertical);
  bool vertical() const { return vertical_.load(); }
  void reorder(const std::vector<std::string>& ids);

  WebWindow* window() const { return window_.data(); }

 private:
  Result<WebWindow*> create();
  void place(WebWindow* w);
  void window_event(QEvent* e);
  void watch_scale(WebWindow* w);

  Shell& shell_;
  platform::EventSink& events_;
  std::filesystem::path data_dir_;
  QPointer<WebWindow> window_;
  // One timer for every strip_resize: each call starts it again, and it fires once, 300 ms
  // after the last call, to catch the size the window system actually applied.
  QTimer settle_;
  std::atomic<bool> vertical_{false};
  mutable std::mutex items_mutex_;
  std::vector<tray::TrayItem> items_;
};

// Marks the native window as a dock without a taskbar or pager entry; before each show, since
// the window manager drops the state when the window is withdrawn.
void mark_dock_window(QWidget* w);

}  // namespace aviary::shell
