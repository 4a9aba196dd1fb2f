/*
 * Computes window positions and sizes from monitors, work areas, scales and anchors, keeping no
 * state between calls. An anchor from best_anchor can go to place_above_anchor, which finds the
 * monitor through anchor_monitor, works in physical pixels and rounds only at the end. A pinned or
 * resized panel goes through clamp_into, whose empty result means that the rectangle can stay
 * where it is. Placement from the strip stands apart: it uses whole logical pixels and no scale.
 */
#include "desktop/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numbers.h"

namespace aviary::geometry {

std::int32_t round_i32(double v) { return num::saturate_cast<std::int32_t>(std::round(v)); }

namespace {

// Callers divide by the result, so a zero, negative, infinite or NaN scale counts as 1.
double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

Rect divided(const Rect& r, double s) { return {r.x / s, r.y / s, r.w / s, r.h / s}; }

}  // namespace

std::optional<std::size_t> anchor_monitor(std::span<const Monitor> monitors, const Anchor& anchor) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    double s = usable_scale(monitors[i].scale);
    // A logical anchor is compared as it is, a physical one after division by this monitor's
    // scale. With mixed scales the logical areas can overlap, and then list order decides: an area
    // from x 1920 to 3840 at scale 2 covers 960 to 1920 here.
    Point p = anchor.logical ? Point{anchor.rect.x, anchor.rect.y}
                             : Point{anchor.rect.x / s, anchor.rect.y / s};
    if (divided(monitors[i].area, s).contains(p)) return i;
  }
  return std::nullopt;
}

std::optional<Anchor> best_anchor(const AnchorHints& hints) {
  // Only an origin of exactly (0, 0) is refused; an icon at x 0, y 500 still counts.
  if (const auto& r = hints.icon; r && r->w > 0 && r->h > 0 && !(r->x == 0 && r->y == 0)) {
    return Anchor{*r, true};
  }
  // The list order gives the activation point precedence, and a non-finite point falls through to
  // the next. The zero-sized rectangle makes later centring use the point itself.
  for (const auto& p : {hints.activation, hints.cursor}) {
    if (p && std::isfinite(p->x) && std::isfinite(p->y)) return Anchor{{p->x, p->y, 0, 0}, true};
  }
  if (hints.primary) {
    // The last pixel inside the work area, so that the corner lies on the primary monitor.
    const Rect& wa = hints.primary->work;
    return Anchor{{wa.right() - 1, wa.bottom() - 1, 1, 1}, false};
  }
  return std::nullopt;
}

TrayPlacement place_above_anchor(const TrayPlacementInput& in) {
  std::optional<Monitor> monitor;
  if (auto i = anchor_monitor(in.monitors, in.anchor)) {
    monitor = in.monitors[*i];
  } else {
    monitor = in.popover_monitor;
  }
  double s = monitor ? usable_scale(monitor->scale) : usable_scale(in.popover_scale.value_or(1.0));
  Rect a = in.anchor.rect;
  // From here on everything is physical, so a logical anchor is multiplied by the scale of the
  // monitor chosen above.
  if (in.anchor.logical) a = {a.x * s, a.y * s, a.w * s, a.h * s};
  Size outer = in.popover_outer.value_or(Size{680, 400});

  double x = a.x + a.w / 2 - outer.w / 2;
  double y = a.y - outer.h - 8 * s;
  TrayPlacement out;
  if (monitor) {
    const Rect& wa = monitor->work;
    double min_x = wa.x + 8 * s;
    // std::clamp needs its lower bound to be no greater than its upper one, so a popover too wide
    // for the work area sits at the left margin. With a work area 1920 wide from x 0, a 680 wide
    // popover and scale 2, x is held within 16 to 1224.
    double max_x = std::max(wa.x + wa.w - outer.w - 8 * s, min_x);
    x = std::clamp(x, min_x, max_x);
    // The top has no margin: y may reach the work area's top edge, and does so when the popover is
    // too tall.
    double max_y = std::max(wa.y + wa.h - outer.h - 8 * s, wa.y);
    y = std::clamp(y, wa.y, max_y);
    // The anchor's middle decides, so an icon in a panel below the work area opens upward. Without
    // a monitor the flag stays false.
    out.opens_upward = a.y + a.h / 2 >= wa.y + wa.h;
  }
  out.x = round_i32(x);
  out.y = round_i32(y);
  return out;
}

std::optional<Point> saved_point(const json::Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto x = doc.find("x");
  auto y = doc.find("y");
  if (x == doc.end() || y == doc.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return Point{x->get<double>(), y->get<double>()};
}

bool accept_saved_point(Point p, std::span<const Monitor> monitors) {
  if (monitors.empty()) return true;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    // For a 1920 x 1080 screen at the origin this accepts x from -40 to just under 1880 and y from
    // 0 to just under 1060.
    return p.x >= m.area.x - 40 && p.y >= m.area.y && p.x < m.area.right() - 40 &&
           p.y < m.area.bottom() - 20;
  });
}

Point saved_outer_corner(Point saved, double scale, double bar_top) {
  return {saved.x, saved.y - usable_scale(scale) * bar_top};
}

std::optional<Point> clamp_into(const Rect& r, const Rect& work, double margin) {
  // The inner max stops the far limit from falling before the work area's start, so an oversized
  // rectangle keeps its left edge visible. With a work area 1000 wide from 0, margin 6 and width
  // 380, x is at most 614.
  double x = std::max(std::min(r.x, std::max(work.x + work.w - margin - r.w, work.x)), work.x);
  double y = std::max(std::min(r.y, std::max(work.y + work.h - margin - r.h, work.y)), work.y);
  if (std::abs(x - r.x) < 0.5 && std::abs(y - r.y) < 0.5) return std::nullopt;
  return Point{x, y};
}

std::optional<std::size_t> panel_monitor(std::span<const Monitor> monitors, Point inner,
                                         double panel_width, double bar_top) {
  // The panel's monitor is not known yet, so the first monitor's scale converts the logical
  // offsets. The order of the list therefore affects the probe.
  double s0 = monitors.empty() ? 1.0 : usable_scale(monitors.front().scale);
  Point probe{inner.x + effective_panel_width(panel_width) * s0 / 2, inner.y + (bar_top + 14) * s0};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].area.contains(probe)) return i;
  }
  return std::nullopt;
}

StripPlacement place_from_strip(StripAnchor anchor, std::int64_t w, std::int64_t h,
                                std::optional<IntRect> work) {
  // The sums are done in 64 bits, since 32-bit coordinates could overflow when added.
  const std::int64_t ax = anchor.x;
  const std::int64_t ay = anchor.y;
  const std::int64_t above = ay - h - 8;
  const std::int64_t below = ay + anchor.h + 8;
  StripPlacement out{ax, 0, h};
  if (!work) {
    std::int64_t probe = ay - h - 49;
    out.y = (probe >= 0 && probe <= 2'147'483'606) ? above : below;
    return out;
  }
  const std::int64_t wx = work->x, wy = work->y, ww = work->w, wh = work->h;
  out.x = std::max(std::min(ax, wx + ww - w), wx);
  if (above >= wy) {
    out.y = above;
    return out;
  }
  out.y = below;
  if (below + h <= wy + wh) return out;
  // Neither side fits the full height, so the roomier side is used and the height shrinks. With a
  // work area from y 0 to 400, an anchor at y 200 of height 30 and h 500, there is room for 184
  // above and 154 below, giving height 184 at y 8.
  std::int64_t room_above = ay - wy - 16;
  std::int64_t room_below = wy + wh - below - 8;
  std::int64_t m = std::min<std::int64_t>(h, 120);
  if (room_above < room_below) {
    if (room_below < m) room_below = 120;
    out.h = std::min(h, room_below);
    out.y = std::min(wy + wh - out.h, below);
  } else {
    if (room_above < m) room_above = 120;
    out.h = std::min(h, room_above);
    out.y = std::max(ay - out.h - 8, wy);
  }
  return out;
}

double max_panel_height(const std::optional<Monitor>& monitor) {
  if (!monitor) return 900;
  return std::max(monitor->work.h / usable_scale(monitor->scale) - 12, kMinPanelHeight);
}

double target_panel_height(double height, double max_height) {
  // An infinite height also becomes the minimum, not the maximum.
  double h = std::isfinite(height) ? height : kMinPanelHeight;
  // The upper limit is applied last, so it wins even when it is below the minimum.
  return std::min(std::max(h, kMinPanelHeight), max_height);
}

double strip_capped_height(double h, const std::optional<IntRect>& work) {
  if (!work) return h;
  // 133 is the first whole height that leaves more than the minimum: 133 - 12 = 121. Smaller work
  // areas cap at 120.
  if (work->h >= 133) return std::min(h, static_cast<double>(work->h) - 12);
  return std::min(h, kMinPanelHeight);
}

std::optional<Point> resize_move(const ResizeInput& in) {
  if (in.monitor == nullptr) return std::nullopt;
  const double sm = usable_scale(in.monitor->scale);
  const Rect& wa = in.monitor->work;
  const double margin = 6 * sm;
  const double new_h = in.height * sm;
  const double new_w = in.width * sm;
  const bool bar_moved = in.saved && in.new_bar_top != in.old_bar_top;

  double wanted_y = in.inner.y;
  if (in.saved) {
    // The window moves against the bar: if the bar's top grows by 10 at scale 2, the window goes
    // up by 20.
    wanted_y = in.inner.y - (in.new_bar_top - in.old_bar_top) * sm;
  } else if (in.opens_upward) {
    wanted_y = std::max(wa.y + wa.h - margin - new_h, wa.y + margin);
  }
  auto clamped = clamp_into({in.inner.x, wanted_y, new_w, new_h}, wa, margin);
  Point final_inner = clamped.value_or(Point{in.inner.x, wanted_y});
  bool current_needs_clamp =
      clamp_into({in.inner.x, in.inner.y, new_w, new_h}, wa, margin).has_value();
  // The wanted place may already lie inside the work area, so clamp_into reports nothing although
  // the window must still move.
  bool upward_moved = !in.saved && in.opens_upward && std::abs(wanted_y - in.inner.y) >= 0.5;
  if (!bar_moved && !clamped && !current_needs_clamp && !upward_moved) return std::nullopt;
  // The rules above work on the inner corner; the offset turns the result into the outer one.
  return Point{final_inner.x + in.frame_offset.x, final_inner.y + in.frame_offset.y};
}

double panel_width_for(double requested, double current, std::optional<double> room) {
  if (!std::isfinite(requested)) return effective_panel_width(current);
  double w = std::clamp(requested, kMinPanelWidth, kMaxPanelWidth);
  // Room narrower than the minimum is ignored in favour of 380. A request of 600 gives 550, or 500
  // when the room is 500.
  if (room && std::isfinite(*room)) w = std::min(w, std::max(*room, kMinPanelWidth));
  return w;
}

double panel_room(double area_right, double monitor_scale, double outer_x, double popover_scale) {
  return area_right / usable_scale(monitor_scale) - outer_x / usable_scale(popover_scale) - 4;
}

}  // namespace aviary::geometry
