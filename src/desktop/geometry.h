#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "util/json_write.h"

// Where the popover goes: pure rules over monitors and work areas, so that every placement can be
// checked without a display. Physical pixels unless a name says logical.
namespace aviary::geometry {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double w = 0;
  double h = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  // Left and top inclusive, right and bottom exclusive.
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
};

struct Monitor {
  Rect area;  // the whole screen
  Rect work;  // without panels and docks
  double scale = 1.0;
};

// Rounded to a whole pixel and held within the 32-bit range; not-a-number gives 0.
std::int32_t round_i32(double v);

// What the popover is shown against: a tray icon's rectangle, either physical or logical.
struct Anchor {
  Rect rect;
  bool logical = false;
};

// What is known of where the user clicked, for the anchor when the caller gives none. Logical
// rectangles and points, as the toolkit reports them.
struct AnchorHints {
  std::optional<Rect> icon;         // the tray icon's rectangle
  std::optional<Point> activation;  // where the tray host says the icon was activated
  std::optional<Point> cursor;      // the pointer, for a show that follows a click elsewhere
  std::optional<Monitor> primary;   // for a first run with no click at all
};

// The best anchor known, in this order: the icon's rectangle, the activation point, the cursor,
// then the bottom-right corner of the primary work area. An icon rectangle that is empty or still
// at the screen's origin does not count: a StatusNotifier tray gives none, and an XEmbed icon sits
// at the origin until the tray host has embedded it.
std::optional<Anchor> best_anchor(const AnchorHints& hints);

// The first monitor whose whole area holds the anchor's corner in that monitor's logical space.
std::optional<std::size_t> anchor_monitor(std::span<const Monitor> monitors, const Anchor& anchor);

struct TrayPlacementInput {
  Anchor anchor;
  std::span<const Monitor> monitors;
  std::optional<Monitor> popover_monitor;  // when the anchor lies on no monitor
  std::optional<double> popover_scale;
  std::optional<Size> popover_outer;  // 680 x 400 when unreadable
};

struct TrayPlacement {
  std::int32_t x = 0;  // the popover's outer top-left corner
  std::int32_t y = 0;
  bool opens_upward = false;  // the anchor sits at or below its work area's bottom
};

// Centred 8 logical pixels above the anchor and kept 8 logical pixels inside the work area.
TrayPlacement place_above_anchor(const TrayPlacementInput& in);

// A saved point from panel-position.json: an object with numbers under "x" and "y".
std::optional<Point> saved_point(const json::Json& doc);
// The saved point is used only when it lies on some display: at least its left edge less 40 and
// its top, before its right edge less 40 and its bottom less 20. No monitor list accepts it.
bool accept_saved_point(Point p, std::span<const Monitor> monitors);
// Where the outer corner goes for a saved point: "y" is the drag bar's top, not the window's.
Point saved_outer_corner(Point saved, double scale, double bar_top);

// Moves (x, y, w, h) into the work area leaving `margin` on the right and bottom. A new position
// only when x or y moved by half a pixel or more.
std::optional<Point> clamp_into(const Rect& r, const Rect& work, double margin);

// The monitor of the panel geometry: the first whose whole area holds the probe point a little
// below the middle of the drag bar.
std::optional<std::size_t> panel_monitor(std::span<const Monitor> monitors, Point inner,
                                         double panel_width, double bar_top);

inline constexpr double kMinPanelWidth = 380;
inline constexpr double kMaxPanelWidth = 550;
inline constexpr double kMinPanelHeight = 120;

inline double effective_panel_width(double panel_width) {
  return panel_width > kMinPanelWidth ? panel_width : kMinPanelWidth;
}

// Opened from the strip: everything logical, the work area when known.
struct StripAnchor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t h = 0;
};
struct IntRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};
struct StripPlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t h = 0;
};
StripPlacement place_from_strip(StripAnchor anchor, std::int64_t w, std::int64_t h,
                                std::optional<IntRect> work);

// resize_popover's height (logical): at least 120, at most the work area's height less 12 (900
// without a monitor).
double max_panel_height(const std::optional<Monitor>& monitor);
double target_panel_height(double height, double max_height);
// Opened from the strip: the stored work area caps the height further.
double strip_capped_height(double h, const std::optional<IntRect>& work);

struct ResizeInput {
  Point inner;         // physical
  Point frame_offset;  // outer minus inner
  double width = 0;    // logical, already at least 380
  double height = 0;   // logical target
  const Monitor* monitor = nullptr;
  bool saved = false;  // a saved point passed the read-position rule
  double old_bar_top = 0;
  double new_bar_top = 0;
  bool opens_upward = false;
};
// The outer corner to move to after the resize, when the popover has to move: the drag bar
// keeps its place on screen for a pinned popover, an upward-opening one grows from the work
// area's bottom, and every result stays inside the work area with a 6-logical-pixel margin.
std::optional<Point> resize_move(const ResizeInput& in);

// panel_width_set: the width limited to 380..550 and to the room left of the monitor's right
// edge (logical, when known); a non-finite request keeps the current width.
double panel_width_for(double requested, double current, std::optional<double> room);
// The room: monitor's right edge over its scale, less the popover's outer x over its scale, less 4.
double panel_room(double area_right, double monitor_scale, double outer_x, double popover_scale);

}  // namespace aviary::geometry
