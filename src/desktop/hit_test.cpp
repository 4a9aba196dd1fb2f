/*
 * Decides on each tick which bird rectangle lies under the cursor and whether the window lets
 * clicks pass. Rectangles go through store_rects first, tick maps the cursor to page pixels and
 * asks hit_index, and advance reports only what differs from the last tick.
 */
#include "desktop/hit_test.h"

#include <algorithm>
#include <cmath>

namespace aviary::hit {

std::vector<HitRect> store_rects(const std::vector<HitRect>& rects, std::size_t cap) {
  std::vector<HitRect> out;
  const std::size_t n = std::min(rects.size(), cap);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const HitRect& r = rects[i];
    const bool finite = std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
    out.push_back(finite && r[2] > 0 && r[3] > 0 ? r : HitRect{0, 0, 0, 0});
  }
  return out;
}

double band_height(double height) { return height > 0 ? height : 0; }

int hit_index(const std::vector<HitRect>& rects, geometry::Point p) {
  // Searching from the end lets a later rectangle win where two overlap.
  for (std::size_t i = rects.size(); i-- > 0;) {
    const HitRect& r = rects[i];
    if (geometry::Rect{r[0], r[1], r[2], r[3]}.contains(p)) return static_cast<int>(i);
  }
  return -1;
}

TickResult tick(const TickInput& in, const std::vector<HitRect>& rects) {
  TickResult out;
  // The negated comparison also catches a NaN band. Any missing reading gives the default result,
  // so the window keeps taking clicks.
  if (!(in.band > 0) || !in.visible || !in.cursor || !in.window || !in.size || !in.scale) {
    return out;
  }
  const double s = *in.scale > 0 ? *in.scale : 1.0;
  const geometry::Point p{in.cursor->x / s - in.window->x / s, in.cursor->y / s - in.window->y / s};
  if (p.x >= 0 && p.x < in.size->w / s && p.y >= 0 && p.y < in.band) {
    out.hit = hit_index(rects, p);
    out.through = out.hit < 0;
  }
  return out;
}

SwitchActions advance(SwitchState& state, const TickResult& now) {
  SwitchActions act;
  if (now.hit != state.last_hit) {
    act.send_hit = now.hit;
    // The state changes as soon as the action is handed out, so the caller gets it once and is not
    // told again.
    state.last_hit = now.hit;
  }
  if (now.through != state.last_through) {
    act.set_through = now.through;
    state.last_through = now.through;
  }
  return act;
}

}  // namespace aviary::hit
