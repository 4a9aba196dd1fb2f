#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/geometry.h"

// Click-through of the strip's and the popover's bird bands: the pages send the band height and
// the rectangles the birds cover, and a 40 ms tick decides whether the window lets clicks pass.
namespace aviary::hit {

inline constexpr std::size_t kStripRects = 64;
inline constexpr std::size_t kPanelRects = 16;

// [x, y, w, h] in page (logical) pixels.
using HitRect = std::array<double, 4>;

// The first `cap` rectangles; one that is not finite or has no area becomes [0,0,0,0] in its
// place, so the indices stay the page's.
std::vector<HitRect> store_rects(const std::vector<HitRect>& rects, std::size_t cap);

// The band height as kept: the height when greater than 0, else 0 (NaN too).
double band_height(double height);

// The index of the last rectangle that holds the point, or -1.
int hit_index(const std::vector<HitRect>& rects, geometry::Point p);

// One tick's readings; an absent one is a failed query.
struct TickInput {
  double band = 0;
  std::optional<geometry::Point> cursor;  // physical
  std::optional<geometry::Point> window;  // outer corner, physical
  std::optional<geometry::Size> size;     // outer, physical
  std::optional<double> scale;
  bool visible = true;  // the popover's tick also needs it shown
};

struct TickResult {
  int hit = -1;
  bool through = false;  // the window lets clicks pass
};

// Click-through only while the cursor is inside the band and over no rectangle.
TickResult tick(const TickInput& in, const std::vector<HitRect>& rects);

// What a thread remembers between ticks, and what it must do after one.
struct SwitchState {
  int last_hit = -1;
  bool last_through = false;
};
struct SwitchActions {
  std::optional<int> send_hit;
  std::optional<bool> set_through;
};
SwitchActions advance(SwitchState& state, const TickResult& now);

}  // namespace aviary::hit
