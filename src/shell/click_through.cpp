#include "shell/click_through.h"
#include "shell/window_flags.h"

#include <QCursor>
#include <QWindow>

#include <chrono>

namespace aviary::shell {

namespace {

constexpr auto kTick = std::chrono::milliseconds(40);

}  // namespace

void set_transparent_for_input(QWidget* window, bool through) {
  if (window == nullptr || window->windowHandle() == nullptr) return;
  set_window_flag(window, Qt::WindowTransparentForInput, through);
}

ClickThrough::ClickThrough(Options options, std::function<QWidget*()> window,
                           platform::UiPoster& poster, platform::EventSink& events)
    : options_(std::move(options)),
      window_(std::move(window)),
      poster_(poster),
      events_(events),
      alive_(std::make_shared<ClickThrough*>(this)) {}

ClickThrough::~ClickThrough() {
  alive_.reset();
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ClickThrough::set_band(double height) {
  band_.store(hit::band_height(height));
  start_once();
}

void ClickThrough::set_rects(const std::vector<hit::HitRect>& rects) {
  auto kept = hit::store_rects(rects, options_.max_rects);
  std::unique_lock lock(rects_mutex_);
  rects_ = std::move(kept);
}

bool ClickThrough::through() const { return state_.last_through; }

void ClickThrough::start_once() {
  std::call_once(started_, [this] {
    thread_ = std::thread([this] { run(); });
  });
}

void ClickThrough::run() {
  std::weak_ptr<ClickThrough*> alive = alive_;
  std::unique_lock lock(stop_mutex_);
  while (!stop_cv_.wait_for(lock, kTick, [this] { return stop_; })) {
    // A busy UI thread gets one tick at a time, not a queue of them.
    if (tick_pending_.exchange(true)) continue;
    poster_.post([alive] {
      if (auto self = alive.lock()) {
        (*self)->tick_pending_ = false;
        (*self)->tick();
      }
    });
  }
}

void ClickThrough::tick() {
  QWidget* w = window_ ? window_() : nullptr;
  if (w == nullptr) return;
  hit::TickInput in;
  in.band = band_.load();
  in.visible = !options_.needs_visible || w->isVisible();
  const double s = w->devicePixelRatioF();
  if (in.band > 0 && in.visible && s > 0) {
    const QPoint cursor = QCursor::pos(w->screen());
    const QRect frame = w->frameGeometry();
    in.cursor = geometry::Point{cursor.x() * s, cursor.y() * s};
    in.window = geometry::Point{frame.x() * s, frame.y() * s};
    in.size = geometry::Size{frame.width() * s, frame.height() * s};
    in.scale = s;
  }
  hit::TickResult now;
  {
    std::shared_lock lock(rects_mutex_);
    now = hit::tick(in, rects_);
  }
  const hit::SwitchActions act = hit::advance(state_, now);
  if (act.send_hit && !options_.hit_event_window.empty()) {
    events_.emit_to(options_.hit_event_window, "strip-world-hit", std::to_string(*act.send_hit));
  }
  if (act.set_through) set_transparent_for_input(w, *act.set_through);
}

}  // namespace aviary::shell
