#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/hit_test.h"
#include "platform/event_sink.h"
#include "platform/ui_poster.h"

namespace aviary::shell {

// One window's bird band: the page sets the band height and the birds' rectangles, and a thread
// started by the first call ticks every 40 ms, letting clicks through the window while the
// cursor is in the band and over no bird. The queries and the switch run on the UI thread; the
// thread only paces them. Stopped and joined when this object goes.
class ClickThrough final {
 public:
  struct Options {
    std::size_t max_rects = hit::kStripRects;
    // The strip tells its page which rectangle is hovered ("strip-world-hit").
    std::string hit_event_window;
    // The popover lets nothing through while hidden.
    bool needs_visible = false;
  };

  // The poster and the sink must outlive this object.
  ClickThrough(Options options, std::function<QWidget*()> window, platform::UiPoster& poster,
               platform::EventSink& events);
  ~ClickThrough();
  ClickThrough(const ClickThrough&) = delete;
  ClickThrough& operator=(const ClickThrough&) = delete;

  void set_band(double height);  // starts the thread the first time
  void set_rects(const std::vector<hit::HitRect>& rects);
  double band() const { return band_.load(); }
  bool through() const;  // the state last switched to; UI thread

  // One tick now, on the UI thread (tests and the thread's posts).
  void tick();

 private:
  void start_once();
  void run();

  Options options_;
  std::function<QWidget*()> window_;
  platform::UiPoster& poster_;
  platform::EventSink& events_;
  std::atomic<double> band_{0};
  mutable std::shared_mutex rects_mutex_;
  std::vector<hit::HitRect> rects_;
  hit::SwitchState state_;  // UI thread
  std::once_flag started_;
  std::atomic<bool> tick_pending_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;
  // Posted ticks hold this; once it expires they do nothing.
  std::shared_ptr<ClickThrough*> alive_;
};

// Sets the window to ignore the cursor or take it again (an X11 input shape under xcb).
void set_transparent_for_input(QWidget* window, bool through);

}  // namespace aviary::shell
