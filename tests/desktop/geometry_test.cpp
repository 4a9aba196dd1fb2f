#include "desktop/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace aviary::geometry {
namespace {

// A 1920 x 1080 screen with a 40-pixel panel at the bottom, at scale 1.
Monitor bottom_panel() { return {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}; }
Monitor top_panel() { return {{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.0}; }

struct TrayCase {
  const char* name;
  std::vector<Monitor> monitors;
  Anchor anchor;
  Size outer;
  std::int32_t x, y;
  bool upward;
};

TEST(PlaceAboveAnchor, FollowsTheTableOfPanelsEdgesAndScales) {
  const std::vector<TrayCase> cases = {
      // The bottom edge sits 8 pixels above the work area's bottom: 1040 - 400 - 8.
      {"bottom panel", {bottom_panel()}, {{1000, 1048, 24, 24}, false}, {400, 400}, 812, 632, true},
      // Above the top of the screen gives way to the work area's top.
      {"top panel", {top_panel()}, {{1000, 8, 24, 24}, false}, {400, 400}, 812, 40, false},
      // Near the right edge: 8 pixels inside the work area's right edge.
      {"right edge", {bottom_panel()}, {{1900, 1048, 24, 24}, false}, {400, 400}, 1512, 632, true},
      // Wider than the work area: 8 pixels from its left edge.
      {"too wide", {bottom_panel()}, {{1000, 1048, 24, 24}, false}, {2000, 400}, 8, 632, true},
      // Scale 1.5: a logical anchor becomes physical, the margins are 12 physical pixels.
      {"scale 1.5",
       {{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5}},
       {{1000, 1048, 24, 24}, true},
       {570, 600},
       1233,
       948,
       true},
      // Scale 2 with a physical anchor: margins of 16.
      {"scale 2",
       {{{0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}},
       {{3800, 2096, 48, 48}, false},
       {760, 800},
       3064,
       1264,
       true},
      // The second monitor holds the anchor; its work area rules.
      {"second monitor",
       {bottom_panel(), {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, 1.0}},
       {{2500, 1004, 20, 20}, false},
       {400, 400},
       2310,
       592,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayPlacement p =
        place_above_anchor({c.anchor, c.monitors, std::nullopt, std::nullopt, c.outer});
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.opens_upward, c.upward);
  }
}

TEST(PlaceAboveAnchor, WithoutAMonitorUsesThePlainPositionAndDefaultSize) {
  // Off every monitor and no popover monitor: centred above with the default 680 x 400.
  TrayPlacement p = place_above_anchor({{{5000, 5000, 20, 20}, false}, {}, std::nullopt, 2.0, {}});
  EXPECT_EQ(p.x, 5000 + 10 - 340);
  EXPECT_EQ(p.y, 5000 - 400 - 16);
  EXPECT_FALSE(p.opens_upward);

  // Off every listed monitor, the popover's own monitor is used.
  std::vector<Monitor> monitors = {bottom_panel()};
  TrayPlacement q = place_above_anchor(
      {{{5000, 5000, 20, 20}, false}, monitors, bottom_panel(), std::nullopt, Size{400, 400}});
  EXPECT_EQ(q.x, 1920 - 400 - 8);
  EXPECT_EQ(q.y, 632);
  EXPECT_TRUE(q.opens_upward);
}

TEST(AnchorMonitor, RightAndBottomEdgesBelongToTheNextMonitor) {
  std::vector<Monitor> monitors = {bottom_panel(),
                                   {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1}};
  EXPECT_EQ(anchor_monitor(monitors, {{1919, 0, 1, 1}, false}), 0u);
  EXPECT_EQ(anchor_monitor(monitors, {{1920, 0, 1, 1}, false}), 1u);
  EXPECT_EQ(anchor_monitor(monitors, {{100, 1080, 1, 1}, false}), std::nullopt);
}

TEST(RoundI32, HoldsTheRangeAndTurnsNanToZero) {
  EXPECT_EQ(round_i32(2.5), 3);
  EXPECT_EQ(round_i32(-2.5), -3);
  EXPECT_EQ(round_i32(std::nan("")), 0);
  EXPECT_EQ(round_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}

TEST(SavedPoint, NeedsNumbersUnderBothKeys) {
  EXPECT_EQ(saved_point(json::Json::parse(R"({"x":5,"y":7})")), (Point{5, 7}));
  EXPECT_EQ(saved_point(json::Json::parse(R"({"x":5.5,"y":-7,"bt":3})")), (Point{5.5, -7}));
  EXPECT_EQ(saved_point(json::Json::parse(R"({"x":5})")), std::nullopt);
  EXPECT_EQ(saved_point(json::Json::parse(R"({"x":"5","y":7})")), std::nullopt);
  EXPECT_EQ(saved_point(json::Json::parse(R"([5,7])")), std::nullopt);
}

TEST(AcceptSavedPoint, KeepsOnlyPointsOnADisplay) {
  std::vector<Monitor> monitors = {bottom_panel()};
  struct Case {
    Point p;
    bool accepted;
  };
  const Case cases[] = {
      {{-40, 0}, true},                           // left - 40 is still on
      {{-41, 0}, false},                          // more than 40 left of every monitor
      {{1879, 500}, true},                        // just before right - 40
      {{1880, 500}, false}, {{500, 1059}, true},  // just above the bottom 20
      {{500, 1060}, false}, {{500, -1}, false},   // above the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y);
    EXPECT_EQ(accept_saved_point(c.p, monitors), c.accepted);
  }
  EXPECT_TRUE(accept_saved_point({-5000, -5000}, {}));  // no monitor list: taken as it is
}

TEST(SavedOuterCorner, TakesTheBarTopOffTheSavedY) {
  EXPECT_EQ(saved_outer_corner({100, 300}, 2.0, 10), (Point{100, 280}));
  EXPECT_EQ(saved_outer_corner({100, 300}, 0, 10), (Point{100, 290}));  // unreadable scale: 1
}

TEST(ClampInto, MarginOnlyRightAndBottomAndHalfPixelRule) {
  Rect work{0, 0, 1920, 1040};
  EXPECT_EQ(clamp_into({1800, 900, 400, 400}, work, 6), (Point{1514, 634}));
  EXPECT_EQ(clamp_into({-300, -50, 400, 400}, work, 6), (Point{0, 0}));
  EXPECT_EQ(clamp_into({100, 100, 400, 400}, work, 6), std::nullopt);
  EXPECT_EQ(clamp_into({1514.4, 100, 400, 400}, work, 6), std::nullopt);  // under half a pixel
  // Larger than the work area: pinned to its top-left corner.
  EXPECT_EQ(clamp_into({50, 50, 4000, 4000}, work, 6), (Point{0, 0}));
}

TEST(PanelMonitor, ProbesBelowTheDragBarsMiddle) {
  std::vector<Monitor> monitors = {bottom_panel(),
                                   {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1}};
  // Probe x = 1700 + 190: still on the first screen.
  EXPECT_EQ(panel_monitor(monitors, {1700, 10}, 0, 0), 0u);
  // Probe x = 1750 + 190 crosses over.
  EXPECT_EQ(panel_monitor(monitors, {1750, 10}, 0, 0), 1u);
  // A wider panel moves the probe.
  EXPECT_EQ(panel_monitor(monitors, {1650, 10}, 550, 0), 1u);
  EXPECT_EQ(panel_monitor(monitors, {100, 1070}, 0, 0), std::nullopt);
}

TEST(PlaceFromStrip, AboveBelowAndSqueezed) {
  IntRect work{0, 0, 1920, 1040};
  // Room above: 8 above the strip.
  auto p = place_from_strip({100, 1000, 40}, 380, 400, work);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 592);
  EXPECT_EQ(p.h, 400);
  // Near the right edge the x is pulled in.
  EXPECT_EQ(place_from_strip({1800, 1000, 40}, 380, 400, work).x, 1540);
  // A strip at the top: below it.
  auto q = place_from_strip({100, 10, 30}, 380, 400, work);
  EXPECT_EQ(q.y, 48);
  EXPECT_EQ(q.h, 400);
  // No room either way: squeezed into the larger side.
  auto r = place_from_strip({100, 300, 30}, 380, 900, work);
  // room above 284, room below 1040 - 338 - 8 = 694.
  EXPECT_EQ(r.h, 694);
  EXPECT_EQ(r.y, 338);
  auto s = place_from_strip({100, 700, 30}, 380, 900, work);
  // room above 684, room below 294.
  EXPECT_EQ(s.h, 684);
  EXPECT_EQ(s.y, 8);
  // A tiny room is raised to 120.
  auto t = place_from_strip({100, 50, 30}, 380, 1000, IntRect{0, 0, 1920, 150});
  EXPECT_EQ(t.h, 120);
  EXPECT_EQ(t.y, 30);
}

TEST(PlaceFromStrip, WithoutAWorkArea) {
  EXPECT_EQ(place_from_strip({100, 500, 40}, 380, 400, std::nullopt).y, 92);
  // ay - h - 49 below 0: below the strip.
  EXPECT_EQ(place_from_strip({100, 440, 40}, 380, 400, std::nullopt).y, 488);
}

TEST(PanelHeight, RaisedToMinimumAndCappedByTheWorkArea) {
  Monitor m{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
  EXPECT_EQ(target_panel_height(50, max_panel_height(m)), 120);
  EXPECT_EQ(target_panel_height(5000, max_panel_height(m)), 1068);
  EXPECT_EQ(target_panel_height(5000, max_panel_height(std::nullopt)), 900);
  Monitor hidpi{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2.0};
  EXPECT_EQ(max_panel_height(hidpi), 1068);
  Monitor tiny{{0, 0, 300, 100}, {0, 0, 300, 100}, 1.0};
  EXPECT_EQ(max_panel_height(tiny), 120);
  EXPECT_EQ(target_panel_height(std::nan(""), 900), 120);

  EXPECT_EQ(strip_capped_height(900, IntRect{0, 0, 1920, 500}), 488);
  EXPECT_EQ(strip_capped_height(900, IntRect{0, 0, 1920, 132}), 120);
  EXPECT_EQ(strip_capped_height(900, std::nullopt), 900);
}

TEST(ResizeMove, KeepsTheDragBarInPlaceForAPinnedPopover) {
  Monitor m = bottom_panel();
  m.scale = 2.0;
  ResizeInput in;
  in.inner = {500, 300};
  in.width = 380;
  in.height = 200;
  in.monitor = &m;
  in.saved = true;
  in.old_bar_top = 0;
  in.new_bar_top = 10;
  // The bar moved down by 10 points: the window moves up by 20 physical pixels.
  EXPECT_EQ(resize_move(in), (Point{500, 280}));
  in.frame_offset = {-1, -30};
  EXPECT_EQ(resize_move(in), (Point{499, 250}));
}

TEST(ResizeMove, GrowsUpwardAndStaysInside) {
  Monitor m = bottom_panel();
  ResizeInput in;
  in.inner = {500, 632};
  in.width = 380;
  in.height = 600;
  in.monitor = &m;
  in.opens_upward = true;
  // Bottom at the work area's bottom less 6.
  EXPECT_EQ(resize_move(in), (Point{500, 434}));
  // Not upward, fits: no move.
  in.opens_upward = false;
  in.inner = {500, 100};
  EXPECT_EQ(resize_move(in), std::nullopt);
  // Not upward, would run off the bottom: clamped.
  in.inner = {500, 800};
  EXPECT_EQ(resize_move(in), (Point{500, 434}));
  // No monitor: never a move.
  in.monitor = nullptr;
  EXPECT_EQ(resize_move(in), std::nullopt);
}

TEST(PanelWidth, LimitsAndRoom) {
  EXPECT_EQ(panel_width_for(1000, 0, std::nullopt), 550);
  EXPECT_EQ(panel_width_for(1000, 0, 5000.0), 550);
  EXPECT_EQ(panel_width_for(100, 0, std::nullopt), 380);
  // 500 logical pixels from the monitor's right edge.
  EXPECT_EQ(panel_width_for(1000, 0, panel_room(1920, 1, 1420, 1)), 496);
  EXPECT_EQ(panel_width_for(1000, 0, panel_room(3840, 2, 2840, 2)), 496);
  // Too little room still gives 380.
  EXPECT_EQ(panel_width_for(1000, 0, 100.0), 380);
  EXPECT_EQ(panel_width_for(std::nan(""), 450, std::nullopt), 450);
  EXPECT_EQ(panel_width_for(INFINITY, 0, std::nullopt), 380);
}

struct AnchorCase {
  const char* name;
  Monitor monitor;
  AnchorHints hints;
  std::int32_t x, y;
  bool upward;
};

TEST(BestAnchor, TakesTheBestPointKnownThenPlacesAsForARectangle) {
  const Point bottom_click{1900, 1060};
  const Point top_click{1900, 10};
  const std::vector<AnchorCase> cases = {
      {"bottom: the icon wins over every point", bottom_panel(),
       {Rect{1000, 1048, 24, 24}, bottom_click, bottom_click, bottom_panel()}, 812, 632, true},
      {"bottom: an icon at the origin is not embedded yet", bottom_panel(),
       {Rect{0, 0, 24, 24}, bottom_click, Point{5, 5}, bottom_panel()}, 1512, 632, true},
      {"bottom: the activation point beats the cursor", bottom_panel(),
       {Rect{}, bottom_click, Point{100, 100}, std::nullopt}, 1512, 632, true},
      {"bottom: the cursor", bottom_panel(), {std::nullopt, std::nullopt, bottom_click, std::nullopt},
       1512, 632, true},
      // 1040 - 1 - 400 - 8: the corner's last pixel, one above the icon's row.
      {"bottom: first run, the work area's corner", bottom_panel(),
       {std::nullopt, std::nullopt, std::nullopt, bottom_panel()}, 1512, 631, false},
      {"top: the icon", top_panel(), {Rect{1000, 8, 24, 24}, top_click, top_click, top_panel()}, 812,
       40, false},
      {"top: the activation point", top_panel(), {Rect{}, top_click, std::nullopt, top_panel()}, 1512,
       40, false},
      {"top: the cursor", top_panel(), {std::nullopt, std::nullopt, top_click, top_panel()}, 1512, 40,
       false},
      {"top: first run", top_panel(), {std::nullopt, std::nullopt, std::nullopt, top_panel()}, 1512,
       671, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto anchor = best_anchor(c.hints);
    ASSERT_TRUE(anchor.has_value());
    std::vector<Monitor> monitors = {c.monitor};
    TrayPlacement p = place_above_anchor({*anchor, monitors, std::nullopt, std::nullopt, Size{400, 400}});
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.opens_upward, c.upward);
  }
}

TEST(BestAnchor, NothingKnownGivesNoAnchorAndNonFinitePointsAreSkipped) {
  EXPECT_FALSE(best_anchor({}).has_value());
  const double nan = std::nan("");
  auto a = best_anchor({std::nullopt, Point{nan, 3}, Point{7, 9}, std::nullopt});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->rect.x, 7);
  EXPECT_EQ(a->rect.y, 9);
  EXPECT_TRUE(a->logical);
}

}  // namespace
}  // namespace aviary::geometry
