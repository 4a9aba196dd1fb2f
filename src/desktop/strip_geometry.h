#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "desktop/geometry.h"

// Where the strip goes and how big it may be: pure rules, physical pixels unless a name says
// logical.
namespace aviary::geometry {

inline constexpr double kStripMinSide = 36;    // logical
inline constexpr double kStripMaxSide = 8192;  // logical; past it the window system refuses
inline constexpr double kStripDefaultWidth = 220;
// The first placement: this far above the work area's bottom (or below its top), logical.
inline constexpr double kStripDefaultLift = 48;
inline constexpr double kStripTopGap = 12;

// The default place on the primary monitor: centred, just above the bottom of the work area, or
// just below its top when the panel sits at the top of the screen.
Point default_strip_position(const Monitor& primary);

// A page-asked side in logical pixels: not a number, too small or negative gives the minimum,
// more than the maximum gives the maximum.
double clamp_strip_side(std::optional<double> side);

// The vertical move of strip_resize in physical pixels, when the shift is finite and
// 1 <= |shift| < 4000.
std::optional<std::int32_t> strip_shift(std::optional<double> shift, double scale);

// Right middle, left middle and bottom right each lie in some work area.
bool strip_on_screen(Rect outer, std::span<const Rect> work_areas);

struct KeepOnScreenInput {
  Point outer;  // the window's outer corner
  Size outer_size;
  std::span<const Rect> work_areas;
  std::optional<Rect> current_work;  // the work area of the strip's monitor
  double current_scale = 1.0;
  std::optional<Size> new_size;
  std::optional<Point> moved;
};

struct KeepOnScreen {
  std::optional<double> room;  // "strip-room": the work area's width, logical
  std::optional<Point> move_to;
};

KeepOnScreen keep_strip_on_screen(const KeepOnScreenInput& in);

}  // namespace aviary::geometry
