/*
 * Finds the strip's first place, limits the sizes and shifts asked for, and brings the strip back
 * when it leaves the work areas. keep_strip_on_screen tests the wanted rectangle with
 * strip_on_screen and computes a new corner only if that fails or there is no list to test
 * against.
 */
#include "desktop/strip_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numbers.h"

namespace aviary::geometry {

namespace {

std::int64_t saturate(double v) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return num::saturate_cast<std::int64_t>(std::round(std::clamp(v, -kMax, kMax)));
}

bool in_some(std::span<const Rect> areas, double px, double py) {
  return std::any_of(areas.begin(), areas.end(), [&](const Rect& a) {
    return a.contains(Point{px, py});
  });
}

}  // namespace

Point default_strip_position(const Monitor& primary) {
  const double s = primary.scale > 0 ? primary.scale : 1.0;
  const Rect& work = primary.work;
  const double x = std::round(work.x + work.w * 0.5 - kStripDefaultWidth * 0.5 * s);
  // A panel at the top leaves the work area starting below the screen's top and ending at its
  // bottom; everywhere else the strip sits against the bottom.
  const bool panel_at_top = work.y > primary.area.y && work.bottom() >= primary.area.bottom();
  const double y = panel_at_top ? std::round(work.y + kStripTopGap * s)
                                : std::round(work.bottom() - kStripDefaultLift * s);
  return {x, y};
}

double clamp_strip_side(std::optional<double> side) {
  if (!side || !(*side > kStripMinSide)) return kStripMinSide;
  return std::min(*side, kStripMaxSide);
}

std::optional<std::int32_t> strip_shift(std::optional<double> shift, double scale) {
  if (!shift || !std::isfinite(*shift)) return std::nullopt;
  const double m = std::fabs(*shift);
  // The limits apply to the logical shift, before scaling: 3999 at scale 2 passes and gives 7998.
  if (m < 1 || m >= 4000) return std::nullopt;
  return round_i32(*shift * scale);
}

bool strip_on_screen(Rect r, std::span<const Rect> work_areas) {
  const std::int64_t w = saturate(r.w);
  const std::int64_t h = saturate(r.h);
  // The integer division puts the middle on a whole pixel offset: height 37 gives 18.
  const double mid = r.y + static_cast<double>(h / 2);
  return in_some(work_areas, r.x + static_cast<double>(w) - 1, mid) &&
         in_some(work_areas, r.x, mid) &&
         in_some(work_areas, r.x + static_cast<double>(w) - 1, r.y + static_cast<double>(h) - 1);
}

KeepOnScreen keep_strip_on_screen(const KeepOnScreenInput& in) {
  KeepOnScreen out;
  const Size size = in.new_size.value_or(in.outer_size);
  const double w = static_cast<double>(saturate(size.w));
  const double h = static_cast<double>(saturate(size.h));
  // The room is reported even if the strip needs no move, since it is set before the early
  // returns.
  if (in.current_work && w > in.current_work->w) {
    const double s = in.current_scale > 0 ? in.current_scale : 1.0;
    out.room = in.current_work->w / s;
  }
  const Point at = in.moved.value_or(in.outer);
  if (!in.work_areas.empty()) {
    // The three points may lie in different work areas, so a strip that spans two monitors is left
    // alone.
    if (strip_on_screen(Rect{at.x, at.y, w, h}, in.work_areas)) return out;
  } else if (!in.current_work) {
    return out;
  }
  // The list cannot be empty here without a current work area, because that case has returned
  // above.
  const Rect area = in.current_work ? *in.current_work : in.work_areas.front();
  // A strip wider than the area is aligned to its right edge and runs out on the left: width 1200
  // in an area from 0 to 1000 gives x -200. This branch also keeps std::clamp's bounds in order.
  const double x = w > area.w ? area.right() - w : std::clamp(at.x, area.x, area.right() - w);
  // The top edge wins when the strip is taller than the area.
  const double y = std::max(area.y, std::min(at.y, area.bottom() - h));
  if (x != at.x || y != at.y) out.move_to = Point{x, y};
  return out;
}

}  // namespace aviary::geometry
