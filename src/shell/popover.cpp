/*
 * Creates, places, shows and hides the popover, and keeps its saved position in step with the
 * user's drags. A tray click or second launch either shows the existing window or starts a builder
 * thread that posts the build and the show to the UI thread. Showing prefers the saved position
 * and otherwise places the window by an anchor. Move events of a pinned popover save its place and
 * start a timer chain that brings it back onto its display; focus loss hides an unpinned one after
 * a short delay. Widget coordinates are multiplied by the device pixel ratio for geometry and
 * storage, and divided again when moving.
 */
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>
#include <future>
#include <thread>

#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "platform/poll_log.h"
#include "shell/panel_position.h"
#include "shell/scheme_handler.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "shell/ui_poster_qt.h"
#include "shell/window_flags.h"
#include "shell/x11_desktop.h"

namespace aviary::shell {

namespace {

// Runs on whichever thread does the build, so the sleep between tries blocks that thread.
BuildRetryHooks retry_hooks() {
  return {
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](std::string_view line) { platform::poll_log(line); },
      [](std::string_view kind, std::string_view message) { errreport::note_error(kind, message); },
      [](std::string_view text) { return errreport::scrub_cli_error(text); }};
}

std::optional<geometry::Rect> icon_rect(const QSystemTrayIcon* icon) {
  if (icon == nullptr) return std::nullopt;
  const QRect r = icon->geometry();
  // An empty rectangle means the icon's place is unknown; returning nothing lets best_anchor use
  // its other candidates instead of a false point at the origin.
  if (r.isEmpty()) return std::nullopt;
  return geometry::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

geometry::Point cursor_point() {
  const QPoint p = QCursor::pos();
  return {double(p.x()), double(p.y())};
}

}  // namespace

// Scales by this screen's own ratio: 1280 by 720 at 1.5 becomes 1920 by 1080. The pointer must not
// be null.
geometry::Monitor monitor_of(const QScreen* s) {
  const double dpr = s->devicePixelRatio();
  const QRect a = s->geometry();
  const QRect w = s->availableGeometry();
  return {{a.x() * dpr, a.y() * dpr, a.width() * dpr, a.height() * dpr},
          {w.x() * dpr, w.y() * dpr, w.width() * dpr, w.height() * dpr},
          dpr};
}

std::vector<geometry::Monitor> Shell::monitors() const {
  std::vector<geometry::Monitor> out;
  for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
  return out;
}

double Shell::popover_scale() const {
  if (popover_.isNull()) return 1.0;
  double s = popover_->devicePixelRatioF();
  // Callers multiply by this value, so a missing window or a ratio that is not positive counts as
  // 1.
  return s > 0 ? s : 1.0;
}

void Shell::move_outer(QWidget* w, geometry::Point physical) {
  // Kept in physical units for panel_geometry, which prefers it to the reported frame while moves
  // are being ignored.
  if (w == popover_) popover_asked_at_ = physical;
  const double s = w->devicePixelRatioF() > 0 ? w->devicePixelRatioF() : 1.0;
  // QWidget::move takes the frame's corner in logical units: physical x 300 at scale 1.5 becomes
  // 200.
  w->move(geometry::round_i32(physical.x / s), geometry::round_i32(physical.y / s));
}

Result<WebWindow*> Shell::build_popover() {
  WebWindowOptions options;
  options.label = QStringLiteral("popover");
  options.title = QStringLiteral("Limits");
  options.page = app_url("index.html");
  options.inner = QSize(static_cast<int>(geometry::effective_panel_width(state_.panel_width)), 400);
  options.on_top = state_.on_top;
  options.composited = composited_;
  options.taskbar = false;
  WebWindow* window = make_web_window(options);
  if (window == nullptr) return err("the web view could not be made");
  // The page starts as not visible, matching the window; show_popover and hide_popover switch the
  // two together.
  window->set_page_visible(false);
  window->on_window_event = [this](QEvent* e) { popover_event(e); };
  return window;
}

// Builds on the calling thread, waits between tries included. When every try fails, popover_ stays
// null and a later click or launch can start the builder.
std::optional<WebWindow*> Shell::create_popover_window() {
  auto window = build_with_retries<WebWindow*>(
      [this]() -> Result<WebWindow*> {
        if (!popover_.isNull()) return popover_.data();
        return build_popover();
      },
      retry_hooks());
  if (window) popover_ = *window;
  return window;
}

void Shell::start_popover_builder(std::optional<geometry::Anchor> anchor) {
  // The exchange tests and claims the flag in one step, so of two quick requests only the first
  // starts a thread; the second is dropped together with its anchor.
  if (state_.builder_running.exchange(true)) return;
  // Widgets live on the UI thread: this thread only waits between the tries and posts each
  // build there, so the UI thread never sleeps for it.
  std::thread([this, anchor, poster = poster_] {
    auto hooks = retry_hooks();
    auto window = build_with_retries<bool>(
        [this, poster]() -> Result<bool> {
          // Shared between this thread and the posted build, because the build may still run after
          // this try has stopped waiting.
          auto done = std::make_shared<std::promise<std::string>>();
          auto result = done->get_future();
          poster->post([this, done] {
            // An earlier try that timed out may have finished its build since; an empty error text
            // reports that window as success instead of making a second one.
            if (!popover_.isNull()) {
              done->set_value({});
              return;
            }
            auto built = build_popover();
            if (built) popover_ = *built;
            done->set_value(built ? std::string() : built.error());
          });
          // A shell that is going away drops the post: give up rather than wait for ever.
          if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            return err("the user-interface thread did not answer");
          }
          std::string error = result.get();
          if (!error.empty()) return err(error);
          return true;
        },
        hooks);
    // Posted before the flag is cleared, so the finished window's show is already queued when
    // another builder may start.
    if (window) poster->post([this, anchor] { show_popover(anchor); });
    state_.builder_running = false;
  }).detach();
}

void Shell::hide_popover() {
  if (popover_.isNull()) return;
  popover_->hide();
  popover_->set_page_visible(false);
}

void Shell::second_launch() {
  raise_strip_window();
  if (!popover_.isNull()) {
    show_popover(std::nullopt);
  } else {
    // The builder shows the window itself once it exists, so both branches end with the popover
    // shown.
    start_popover_builder(std::nullopt);
  }
}

void Shell::raise_strip_window() {
  // A strip that stays on top needs no raise, and a hidden one must not be brought back by a
  // second launch.
  if (state_.on_top || strip_.isNull() || !strip_->isVisible()) return;
  // One restack request; toggling the on-top flag twice would only do the same the long way.
  strip_->raise();
}

std::optional<geometry::Monitor> Shell::primary_monitor() const {
  if (const QScreen* s = QGuiApplication::primaryScreen()) return monitor_of(s);
  return std::nullopt;
}

// Unlike the anchor in show_popover, this one leaves the pointer out: no click led to a first run,
// so the pointer's place says nothing.
std::optional<geometry::Anchor> Shell::first_run_anchor() const {
  return geometry::best_anchor({icon_rect(tray_), std::nullopt, std::nullopt, primary_monitor()});
}

std::optional<geometry::Point> Shell::read_position() const {
  auto doc = read_panel_position(data_dir_);
  if (!doc) return std::nullopt;
  auto point = geometry::saved_point(*doc);
  if (!point) return std::nullopt;
  auto list = monitors();
  // A point that does not fit the present monitors, say after a display was unplugged, counts as
  // no saved position, and the popover is placed by its anchor.
  if (!geometry::accept_saved_point(*point, list)) return std::nullopt;
  return point;
}

std::optional<geometry::Point> Shell::saved_position() {
  auto point = read_position();
  if (!point) return std::nullopt;
  if (!state_.bar_top_known) {
    // Until the bar top is known in this run, the value stored beside the point is used, since
    // that point was written with it.
    if (auto bt = stored_bar_top(read_panel_position(data_dir_))) state_.bar_top = *bt;
  }
  // The file holds the drag bar's height on screen, not the frame's top, so scale and bar top are
  // needed to get back to the outer corner.
  return geometry::saved_outer_corner(*point, popover_scale(), state_.bar_top);
}

std::optional<Shell::PanelGeometry> Shell::panel_geometry() const {
  if (popover_.isNull()) return std::nullopt;
  const double s = popover_scale();
  PanelGeometry g;
  const QPoint inner = popover_->geometry().topLeft();
  const QPoint outer = popover_->frameGeometry().topLeft();
  g.inner = {inner.x() * s, inner.y() * s};
  g.inner_known = true;
  // Outer minus inner, so usually zero or negative: with a border of 4 and a title of 28 it is
  // (-4, -28).
  g.frame_offset = {(outer.x() - inner.x()) * s, (outer.y() - inner.y()) * s};
  // Right after our own move a window manager may still report where it first mapped the frame
  // (the screen's origin, under openbox): the place we asked for is the truth until it settles.
  if (popover_asked_at_ && now() < state_.ignore_moves_until) {
    // The requested point is the outer corner, so the offset is subtracted: asked for (100, 100)
    // with offset (-4, -28), the inner corner is (104, 128).
    g.inner = {popover_asked_at_->x - g.frame_offset.x, popover_asked_at_->y - g.frame_offset.y};
  }
  auto list = monitors();
  // The index refers to this very list, so the monitors are read once and used for both the search
  // and the lookup.
  if (auto i = geometry::panel_monitor(list, g.inner, state_.panel_width, state_.bar_top)) {
    g.monitor = list[*i];
  } else if (const QScreen* screen = popover_->screen()) {
    g.monitor = monitor_of(screen);
  } else {
    return std::nullopt;
  }
  return g;
}

void Shell::show_popover(std::optional<geometry::Anchor> anchor) {
  if (popover_.isNull()) return;
  WebWindow* w = popover_;
  // Set before the window moves: otherwise popover_event would take our own placement for a drag
  // and write it to the file.
  state_.ignore_moves_until = now() + kIgnoreMovesMs;
  state_.set_strip_anchor(std::nullopt);
  state_.opens_upward = false;

  if (auto saved = saved_position()) {
    move_outer(w, *saved);
  } else {
    // No anchor given: the main icon's rectangle, else where the pointer is, since these shows
    // follow a click somewhere (a second launch, a notification, the dock).
    if (!anchor) {
      anchor = geometry::best_anchor({icon_rect(tray_), std::nullopt, cursor_point(), primary_monitor()});
    }
    if (anchor) {
      auto list = monitors();
      geometry::TrayPlacementInput in{*anchor, list, std::nullopt, popover_scale(), std::nullopt};
      if (const QScreen* screen = w->screen()) in.popover_monitor = monitor_of(screen);
      const double s = popover_scale();
      const QSize outer = w->frameGeometry().size();
      // Without a frame size yet, popover_outer stays unset rather than passing a size of zero to
      // the placement.
      if (!outer.isEmpty())
        in.popover_outer = geometry::Size{outer.width() * s, outer.height() * s};
      auto placed = geometry::place_above_anchor(in);
      state_.opens_upward = placed.opens_upward;
      move_outer(w, {double(placed.x), double(placed.y)});
    }
  }

  // X11 has no foreground lock to lift: remember the active window for close_panel, then ask
  // for the focus the usual way.
  const std::uint64_t fg = x11_->active_window();
  const bool ours = fg != 0 && x11_->window_pid(fg) == QCoreApplication::applicationPid();
  // Zero stands for nothing to go back to, both when no window was active and when the active one
  // belongs to this process.
  state_.remembered_foreground = ours ? 0 : fg;
  trace_foreground("remember fg=" + hex_window(fg) + " pid=" +
                   std::to_string(x11_->window_pid(fg)) + " ours=" + (ours ? "true" : "false"));
  w->set_page_visible(true);
  mark_skip_taskbar(w);
  w->show();
  w->raise();
  w->activateWindow();
  trace_foreground("take panel=" + hex_window(w->winId()) + " fg=" + hex_window(fg) + " direct");
  hub_->emit_to("popover", "refit", "null");

  if (hooks_.popover_shown) hooks_.popover_shown();
}

void Shell::popover_event(QEvent* e) {
  if (popover_.isNull()) return;
  if (e->type() == QEvent::Move) {
    if (!state_.pinned || now() < state_.ignore_moves_until) return;
    const double s = popover_scale();
    const QPoint outer = popover_->frameGeometry().topLeft();
    const double px = outer.x() * s;
    const double py = outer.y() * s;
    write_panel_position(data_dir_, geometry::round_i32(px),
                         geometry::round_i32(py + s * state_.bar_top), state_.bar_top);
    state_.last_move_time = now();
    // Each move raises the generation, which ends the timer chains of earlier moves at their next
    // tick, so only the latest one can settle the drag.
    start_drag_settle(++state_.move_generation);
  } else if (e->type() == QEvent::WindowDeactivate) {
    if (state_.pinned || !popover_->isVisible() || now() < state_.focus_grace_end) return;
    const std::int64_t lost_at = now();
    // Waits for the focus to arrive somewhere before judging; auto_hide checks pinned, visible and
    // active afresh, since each may change within those 80 ms.
    QTimer::singleShot(80, this, [this, lost_at] { auto_hide(lost_at); });
  }
}

void Shell::auto_hide(std::int64_t lost_at) {
  if (popover_.isNull() || state_.pinned || !popover_->isVisible()) return;
  if (popover_->isActiveWindow()) return;
  QWidget* active = QApplication::activeWindow();
  // Focus went to a hidden or minimised window of ours (the dock, parked off screen): take it
  // back.
  if (active != nullptr && active != popover_ &&
      (active == dock_ || !active->isVisible() || active->isMinimized())) {
    popover_->activateWindow();
    return;
  }
  hide_popover();
  // Stamped with the time the focus was lost, not the time of hiding, because tray_clicked
  // measures from there.
  state_.hide_stamp = lost_at;
}

void Shell::start_drag_settle(std::uint64_t generation) {
  const std::int64_t started = now();
  QTimer::singleShot(100, this,
                     [this, generation, started] { drag_settle_tick(generation, started); });
}

void Shell::drag_settle_tick(std::uint64_t generation, std::int64_t started) {
  if (state_.move_generation != generation || popover_.isNull()) return;
  const std::int64_t t = now();
  const bool quiet = t - state_.last_move_time >= 500;
  // A pause with the button still down is not the end of a drag. The limit of about two minutes,
  // counted from this chain's start, keeps a button that is reported as down from holding the
  // chain for ever.
  const bool held = x11_->primary_button_down() && t - started <= 119'999;
  if (!quiet || held) {
    QTimer::singleShot(100, this,
                       [this, generation, started] { drag_settle_tick(generation, started); });
    return;
  }
  auto g = panel_geometry();
  if (!g || !g->inner_known) return;
  const double s = popover_scale();
  const QSize inner = popover_->size();
  geometry::Rect r{g->inner.x, g->inner.y, inner.width() * s, inner.height() * s};
  // The margin grows with the display: 6 at scale 1.5 is 9 physical pixels. No result means that
  // nothing has to move.
  auto moved = geometry::clamp_into(r, g->monitor.work, 6 * g->monitor.scale);
  if (!moved) return;
  geometry::Point outer{moved->x + g->frame_offset.x, moved->y + g->frame_offset.y};
  state_.ignore_moves_until = now() + kIgnoreMovesMs;
  move_outer(popover_, outer);
  // Written here because the move event of this correction falls in the ignored period and saves
  // nothing.
  write_panel_position(data_dir_, geometry::round_i32(outer.x),
                       geometry::round_i32(outer.y + s * state_.bar_top), state_.bar_top);
  platform::poll_log("panel drag settled: moved onto its display at " +
                     std::to_string(geometry::round_i32(outer.x)) + "," +
                     std::to_string(geometry::round_i32(outer.y)));
}

void Shell::tray_clicked(QSystemTrayIcon* icon, QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger) return;
  // A StatusNotifier host's Activate(x, y) carries the click's point, but the toolkit drops it:
  // the pointer at this moment is that point.
  const geometry::Point at = cursor_point();
  std::optional<geometry::Anchor> anchor =
      geometry::best_anchor({icon_rect(icon != nullptr ? icon : tray_), at, at, primary_monitor()});
  if (popover_.isNull()) {
    start_popover_builder(anchor);
    return;
  }
  if (popover_->isVisible()) {
    hide_popover();
    return;
  }
  // Clicking the icon while the popover is open can first take its focus and hide it. With focus
  // lost at 1000 and the click handled at 1150, the difference of 150 keeps it closed; from 1400
  // on a click opens it again.
  if (now() - state_.hide_stamp > 399) show_popover(anchor);
}

}  // namespace aviary::shell
