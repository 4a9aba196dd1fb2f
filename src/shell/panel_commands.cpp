#include <QCoreApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

#include "shell/panel_position.h"
#include "shell/shell.h"
#include "shell/x11_desktop.h"

namespace aviary::shell {

namespace {

}  // namespace

void Shell::resize_popover(double height, std::optional<double> bar_top_pt) {
  if (popover_.isNull()) return;
  const double old_bar_top = state_.bar_top;
  if (bar_top_pt && std::isfinite(*bar_top_pt)) {
    state_.bar_top = std::max(*bar_top_pt, 0.0);
    state_.bar_top_known = true;
  }
  const double new_bar_top = state_.bar_top;
  auto g = panel_geometry();
  std::optional<geometry::Monitor> monitor;
  if (g) monitor = g->monitor;
  double h = geometry::target_panel_height(height, geometry::max_panel_height(monitor));
  const double width = geometry::effective_panel_width(state_.panel_width);
  const auto saved = read_position();
  const auto strip_anchor = state_.strip_anchor();

  if (!saved && strip_anchor) {
    h = geometry::strip_capped_height(h, strip_anchor->work);
    auto placed = geometry::place_from_strip(strip_anchor->anchor, geometry::round_i32(width),
                                             geometry::round_i32(h), strip_anchor->work);
    popover_->resize(geometry::round_i32(width), static_cast<int>(placed.h));
    state_.ignore_moves_until = now() + kIgnoreMovesMs;
    popover_->move(static_cast<int>(placed.x), static_cast<int>(placed.y));
    return;
  }
  if (saved && std::abs(new_bar_top - old_bar_top) > 0.5) replace_panel_bar_top(data_dir_, new_bar_top);

  popover_->resize(geometry::round_i32(width), geometry::round_i32(h));
  if (!g || !g->inner_known) return;
  geometry::ResizeInput in;
  in.inner = g->inner;
  in.frame_offset = g->frame_offset;
  in.width = width;
  in.height = h;
  in.monitor = &g->monitor;
  in.saved = saved.has_value();
  in.old_bar_top = old_bar_top;
  in.new_bar_top = new_bar_top;
  in.opens_upward = state_.opens_upward;
  if (auto to = geometry::resize_move(in)) {
    state_.ignore_moves_until = now() + kIgnoreMovesMs;
    move_outer(popover_, *to);
  }
}

double Shell::panel_width_set(double width) {
  std::optional<double> room;
  if (!popover_.isNull() && std::isfinite(width)) {
    if (const QScreen* screen = popover_->screen()) {
      // Logical coordinates already: the monitor's right edge and the popover's x in one space.
      const double right = screen->geometry().right() + 1;
      room = geometry::panel_room(right, 1.0, popover_->frameGeometry().x(), 1.0);
    }
  }
  const double w = geometry::panel_width_for(width, state_.panel_width, room);
  if (std::isfinite(width)) state_.panel_width = w;
  return w;
}

void Shell::set_pinned(bool on) {
  state_.pinned = on;
  if (on) {
    state_.ignore_moves_until = 0;
    state_.set_strip_anchor(std::nullopt);
    state_.opens_upward = false;
  } else {
    remove_panel_position(data_dir_);
  }
}

void Shell::close_panel() {
  if (popover_.isNull()) return;
  hide_popover();
  const std::uint64_t remembered = state_.remembered_foreground.exchange(0);
  const std::uint64_t fg = x11_->active_window();
  const int pid = QCoreApplication::applicationPid();
  const bool ours_fg = fg != 0 && x11_->window_pid(fg) == pid;
  if (remembered != 0 && x11_->window_shown(remembered)) {
    // Only the window manager can hand the focus on; there is no input to attach to.
    bool direct = x11_->request_activate(remembered);
    trace_foreground("give_back to=" + hex_window(remembered) +
                     " pid=" + std::to_string(x11_->window_pid(remembered)) + " fg=" + hex_window(fg) +
                     " direct=" + (direct ? "1" : "0") + " now=" + hex_window(x11_->active_window()));
  } else {
    trace_foreground("give_back skipped to=" + hex_window(remembered) + " fg=" + hex_window(fg) +
                     " ours_fg=" + (ours_fg ? "true" : "false"));
  }
}

void Shell::set_on_top(bool on) {
  state_.on_top = on;
  if (!strip_.isNull()) strip_->set_on_top(on);
  if (!popover_.isNull()) popover_->set_on_top(on);
  if (!on) {
    if (!popover_.isNull() && popover_->isVisible()) popover_->activateWindow();
    raise_strip_window();
  }
}

bool Shell::strip_panel_shown() const { return !popover_.isNull() && popover_->isVisible(); }

void Shell::strip_show_panel() {
  if (!popover_.isNull() && popover_->isVisible()) {
    popover_->activateWindow();
    return;
  }
  strip_driven_open(false);
}

void Shell::strip_driven_open(bool toggle) {
  if (strip_.isNull() || popover_.isNull()) return;
  WebWindow* w = popover_;
  if (toggle) {
    if (w->isVisible()) {
      hide_popover();
      return;
    }
    if (now() - state_.hide_stamp < 400) return;
  }
  state_.ignore_moves_until = now() + kIgnoreMovesMs;
  if (auto saved = saved_position()) {
    state_.set_strip_anchor(std::nullopt);
    move_outer(w, *saved);
  } else {
    // Qt's window positions are logical already.
    const QRect strip = strip_->frameGeometry();
    const QSize outer = w->frameGeometry().size();
    std::optional<geometry::IntRect> work;
    if (const QScreen* screen = strip_->screen()) {
      const QRect a = screen->availableGeometry();
      work = geometry::IntRect{a.x(), a.y(), a.width(), a.height()};
    }
    StripAnchorRecord record{{strip.x(), strip.y(), strip.height()}, work};
    state_.set_strip_anchor(record);
    state_.opens_upward = false;
    auto placed = geometry::place_from_strip(record.anchor, outer.width(), outer.height(), work);
    if (placed.h != outer.height()) {
      w->resize(w->width(), w->height() + static_cast<int>(placed.h - outer.height()));
    }
    w->move(static_cast<int>(placed.x), static_cast<int>(placed.y));
  }
  w->set_page_visible(true);
  w->show();
  w->activateWindow();
  if (hooks_.popover_shown) hooks_.popover_shown();
}

}  // namespace aviary::shell
