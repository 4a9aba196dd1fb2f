/*
 * Creates the strip window on first use, places it, and keeps its position, size and contents in
 * step with its page. The first set(true) builds and shows the window; later calls show or hide
 * the same one. A resize, the settle timer and a change of screen all lead to keep_on_screen,
 * which corrects the position. Qt works in logical pixels and the geometry code in physical ones,
 * so values are multiplied or divided by the window's scale on the way across. Items, layout and
 * order reach the page as events.
 */
#include "shell/strip_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

#include "desktop/strip_position.h"
#include "shell/scheme_handler.h"
#include "shell/shell.h"
#include "shell/web_window.h"
#include "shell/window_flags.h"
#include "util/json_write.h"

namespace aviary::shell {

namespace {

constexpr int kSettleMs = 300;
// After a change of scale the window system may settle late: look again at these times (ms
// after the change).
constexpr int kScaleChecksMs[] = {200, 1500, 4000, 8000, 13000};
constexpr int kXcbDockType = 0x000004;  // QXcbWindow::Dock

// A ratio that is not positive counts as 1, because move_physical divides by the result.
double scale_of(const QWidget* w) {
  const double s = w->devicePixelRatioF();
  return s > 0 ? s : 1.0;
}

// At scale 1.5 the physical point (300, 90) becomes a logical move to (200, 60).
void move_physical(QWidget* w, geometry::Point p) {
  const double s = scale_of(w);
  w->move(geometry::round_i32(p.x / s), geometry::round_i32(p.y / s));
}

}  // namespace

void mark_dock_window(QWidget* w) {
  mark_skip_taskbar(w);
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without an X11 display there is no property to write, and only the taskbar mark above applies.
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  const auto id = static_cast<Window>(w->winId());
  // Qt wrote its own type when it made the window; later flag changes read the window's
  // _q_xcb_wm_window_type property (set in create) and keep the dock type.
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, id, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
  // Xlib buffers its requests; the flush sends the new type out before the caller goes on to show
  // the window.
  XFlush(display);
}

StripWindow::StripWindow(Shell& shell, platform::EventSink& events, std::filesystem::path data_dir,
                         QObject* parent)
    : QObject(parent), shell_(shell), events_(events), data_dir_(std::move(data_dir)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { keep_on_screen(std::nullopt, std::nullopt); });
}

// The window itself belongs to the shell and outlives this object: drop our handler from it.
StripWindow::~StripWindow() {
  // The handler captures this object, so a later event must not find it still set. The pointer is
  // already null if the window was deleted first.
  if (!window_.isNull()) window_->on_window_event = nullptr;
}

Result<WebWindow*> StripWindow::create() {
  WebWindowOptions options;
  options.label = QStringLiteral("strip");
  options.title = QStringLiteral("Limits meter");
  options.page = app_url("strip.html");
  options.inner = QSize(220, 36);
  options.on_top = shell_.state().on_top;
  options.composited = shell_.composited();
  options.taskbar = false;
  WebWindow* w = shell_.make_web_window(options);
  if (w == nullptr) return err("the strip window could not be made");
  // Showing the strip should not take the keyboard focus from the window the user is working in.
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setFixedSize(options.inner);  // not resizable by the user; strip_resize sets the size
  w->winId();                      // the native window, for its type and state
  // The handle exists only once winId has made the native window, hence the order.
  if (QWindow* handle = w->windowHandle()) {
    handle->setProperty("_q_xcb_wm_window_type", kXcbDockType);
  }
  return w;
}

// Uses the saved corner only if accept_saved_point agrees to it for the screens connected now.
// Otherwise the primary screen's default applies, and with no primary screen the window stays
// where it is.
void StripWindow::place(WebWindow* w) {
  std::vector<geometry::Monitor> monitors;
  for (const QScreen* s : QGuiApplication::screens()) monitors.push_back(monitor_of(s));
  if (auto saved = geometry::read_strip_position(data_dir_);
      saved && geometry::accept_saved_point(*saved, monitors)) {
    move_physical(w, {std::round(saved->x), std::round(saved->y)});
    return;
  }
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    move_physical(w, geometry::default_strip_position(monitor_of(primary)));
  }
}

Result<void> StripWindow::set(bool on) {
  // The pointer clears itself when the window is deleted, so a strip that has gone is built again
  // below.
  if (WebWindow* w = window_.data()) {
    if (on) {
      mark_dock_window(w);
      w->show();
      events_.emit_to("strip", "strip-shown", "true");
    } else {
      events_.emit_to("strip", "strip-shown", "false");
      w->hide();
    }
    return {};
  }
  // Switching off a strip that was never made creates nothing.
  if (!on) return {};
  auto made = create();
  if (!made) return Error{made.error()};
  WebWindow* w = *made;
  window_ = w;
  shell_.set_strip(w);
  // Placed before the first show, so the strip does not appear elsewhere and then jump.
  place(w);
  w->on_window_event = [this](QEvent* e) { window_event(e); };
  // The type has to be on the window before show, since a window manager reads it when the window
  // is mapped.
  mark_dock_window(w);
  w->show();
  watch_scale(w);
  return {};
}

// Saves the corner at each move, whether the user or keep_on_screen caused it. It is stored in
// physical pixels, the unit place passes on: logical (200, 60) at scale 1.5 is written as 300, 90.
void StripWindow::window_event(QEvent* e) {
  if (e->type() != QEvent::Move || window_.isNull()) return;
  const double s = scale_of(window_);
  const QPoint p = window_->frameGeometry().topLeft();
  geometry::write_strip_position(data_dir_, geometry::round_i32(p.x() * s),
                                 geometry::round_i32(p.y() * s));
}

void StripWindow::watch_scale(WebWindow* w) {
  QWindow* handle = w->windowHandle();
  if (handle == nullptr) return;
  // Each change of screen starts its own set of checks. This object is the context of the
  // connection and the timers, so both end with it.
  connect(handle, &QWindow::screenChanged, this, [this](QScreen*) {
    for (int ms : kScaleChecksMs) {
      QTimer::singleShot(ms, this, [this] { keep_on_screen(std::nullopt, std::nullopt); });
    }
  });
}

void StripWindow::resize(double width, std::optional<double> height, std::optional<double> shift) {
  WebWindow* w = window_.data();
  if (w == nullptr) return;
  const double s = scale_of(w);
  std::optional<geometry::Point> moved;
  if (auto dy = geometry::strip_shift(shift, s)) {
    const QPoint at = w->frameGeometry().topLeft();
    const geometry::Point target{at.x() * s, at.y() * s + *dy};
    move_physical(w, target);
    // The requested corner is handed on, so the check below need not rely on what the frame
    // reports by then.
    moved = target;
  }
  // Both sides clamped: a NaN, zero, negative or huge width never reaches the window system.
  const double lw = geometry::clamp_strip_side(width);
  const double lh = geometry::clamp_strip_side(height);
  w->setFixedSize(geometry::round_i32(lw), geometry::round_i32(lh));
  // The clamped size goes on in physical pixels: 220 by 36 at scale 1.5 is checked as 330 by 54.
  keep_on_screen(geometry::Size{lw * s, lh * s}, moved);
  settle_.start();
}

// Gathers the frame, the work area of each screen and the resize or move under way, lets
// keep_strip_on_screen decide, then acts on its two optional results: the room is sent to the
// page, and a new corner moves the window. Null arguments mean that no new size or move is being
// asked for.
void StripWindow::keep_on_screen(std::optional<geometry::Size> new_size,
                                 std::optional<geometry::Point> moved) {
  WebWindow* w = window_.data();
  if (w == nullptr) return;
  const double s = scale_of(w);
  const QRect frame = w->frameGeometry();
  std::vector<geometry::Rect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(monitor_of(screen).work);
  geometry::KeepOnScreenInput in;
  in.outer = {frame.x() * s, frame.y() * s};
  in.outer_size = {frame.width() * s, frame.height() * s};
  in.work_areas = areas;
  if (const QScreen* screen = w->screen()) {
    const auto m = monitor_of(screen);
    in.current_work = m.work;
    in.current_scale = m.scale;
  }
  in.new_size = new_size;
  in.moved = moved;
  const auto out = geometry::keep_strip_on_screen(in);
  if (out.room) {
    std::string payload;
    json::append_number(payload, *out.room);
    events_.emit("strip-room", payload);
  }
  if (out.move_to) move_physical(w, *out.move_to);
}

void StripWindow::set_items(std::vector<tray::TrayItem> items) {
  {
    // The lock ends before the event goes out: std::mutex is not recursive, so a receiver calling
    // items_json on this thread would otherwise block.
    std::lock_guard lock(items_mutex_);
    if (tray::items_unchanged(items_, items)) return;
  }
  events_.emit("strip-items", tray::write_strip_items_json(items));
  std::lock_guard lock(items_mutex_);
  items_ = std::move(items);
}

std::string StripWindow::items_json() const {
  std::lock_guard lock(items_mutex_);
  // The same writer as for the strip-items event, so a page can read both alike.
  return tray::write_strip_items_json(items_);
}

void StripWindow::set_vertical(bool vertical) {
  // Stored before the event, so whoever asks for the layout on hearing it gets the new value.
  vertical_ = vertical;
  events_.emit("strip-layout", vertical ? "true" : "false");
}

void StripWindow::reorder(const std::vector<std::string>& ids) {
  json::Json list = ids;
  events_.emit("strip-order", json::write(list));
}

}  // namespace aviary::shell
