/*
 * Checks where the strip window is first placed, which saved points, sizes and shifts are
 * accepted, and how the strip is pulled back when it hangs off the screen. Positions and work
 * areas are in desktop pixels, while sizes such as the reported room are logical and are converted
 * by the monitor's scale. `keep_strip_on_screen` takes all of its state in one input struct, so
 * the tests reuse that struct and change one field at a time.
 */
#include "desktop/strip_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace aviary::geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DefaultStripPosition, AboveTheBottomPanelOrBelowTheTopOne) {
  // 1920 x 1080 at scale 1.25 with a 60-pixel panel at the bottom.
  Monitor bottom{{0, 0, 1920, 1080}, {0, 0, 1920, 1020}, 1.25};
  // The x of 822.5 is rounded to 823.
  EXPECT_EQ(default_strip_position(bottom), (Point{823, 960}));  // 960 - 137.5, 1020 - 60

  Monitor top{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.25};
  // The y is the work area's top, 40, plus 15 pixels, which is 12 logical pixels at scale 1.25.
  EXPECT_EQ(default_strip_position(top), (Point{823, 55}));

  // A second monitor's own position counts: the work area is in desktop pixels.
  Monitor right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0};
  // 1920 + 640 - 110 gives 2450, and 1024 - 48 gives 976.
  EXPECT_EQ(default_strip_position(right), (Point{2450, 976}));
}

TEST(SavedStripPoint, AcceptedOnlyNearAMonitor) {
  const std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25}};
  EXPECT_TRUE(accept_saved_point({-30, 500}, monitors));
  EXPECT_FALSE(accept_saved_point({-50, 500}, monitors));
  EXPECT_FALSE(accept_saved_point({100, 1070}, monitors));
  // The same point was refused above; with no monitor list there is nothing to judge it by, so it
  // is accepted.
  EXPECT_TRUE(accept_saved_point({-50, 500}, {}));
}

TEST(ClampStripSide, NeverHandsTheWindowSystemABadSide) {
  struct Case {
    std::optional<double> in;
    double out;
  };
  // Missing, NaN and too small values all become 36, and infinity is held at 8192. Fractions
  // inside the range are kept.
  const Case cases[] = {
      {std::nullopt, 36}, {20, 36},     {36, 36},    {80, 80},     {0, 36},        {-5, 36},
      {kNaN, 36},         {kInf, 8192}, {-kInf, 36}, {1e12, 8192}, {300.5, 300.5},
  };
  for (const auto& c : cases) {
    // The -999 only labels the missing input in a failure message.
    EXPECT_EQ(clamp_strip_side(c.in), c.out) << (c.in ? *c.in : -999);
  }
}

TEST(StripShift, OnlyModestFiniteShifts) {
  // The shift is multiplied by the scale: -24 * 1.5 = -36. Shifts of half a pixel or of 4000 give
  // no value, while 3999 still passes in either direction's magnitude.
  EXPECT_EQ(strip_shift(-24, 1.5), -36);
  EXPECT_EQ(strip_shift(1, 1.0), 1);
  EXPECT_EQ(strip_shift(0.5, 1.0), std::nullopt);
  EXPECT_EQ(strip_shift(4000, 1.0), std::nullopt);
  EXPECT_EQ(strip_shift(-3999, 1.0), -3999);
  EXPECT_EQ(strip_shift(kNaN, 1.0), std::nullopt);
  EXPECT_EQ(strip_shift(std::nullopt, 1.0), std::nullopt);
}

TEST(KeepStripOnScreen, WiderThanTheWorkAreaReportsRoomAndAlignsRight) {
  const std::vector<Rect> areas{{0, 0, 1920, 1040}};
  KeepOnScreenInput in;
  in.outer = {100, 900};
  in.outer_size = {220, 45};
  in.work_areas = areas;
  in.current_work = areas[0];
  in.current_scale = 1.25;
  in.new_size = Size{2000, 45};
  const auto out = keep_strip_on_screen(in);
  // The room is the work area's width in logical pixels: 1920 / 1.25 = 1536.
  EXPECT_EQ(out.room, 1536);
  ASSERT_TRUE(out.move_to);
  // The new size counts, not `outer_size`: 1920 - 2000 = -80 puts the right edges together, and y
  // stays as it was.
  EXPECT_EQ(*out.move_to, (Point{-80, 900}));
}

TEST(KeepStripOnScreen, PullsBackOnlyWhatHangsOff) {
  const std::vector<Rect> areas{{0, 0, 1920, 1040}};
  KeepOnScreenInput in;
  in.outer_size = {300, 40};
  in.work_areas = areas;
  in.current_work = areas[0];

  in.outer = {1820, 500};  // its right third off the right edge
  auto out = keep_strip_on_screen(in);
  EXPECT_FALSE(out.room);
  // Only x changes: 1920 - 300 = 1620.
  EXPECT_EQ(out.move_to, (Point{1620, 500}));

  in.outer = {500, -5};  // top 5 pixels above: the three probes still lie inside
  EXPECT_FALSE(keep_strip_on_screen(in).move_to);

  in.outer = {500, 1020};  // below the bottom
  EXPECT_EQ(keep_strip_on_screen(in).move_to, (Point{500, 1000}));

  // `outer` still holds the position below the bottom, so the absence of a move proves that
  // `moved` takes its place.
  in.moved = Point{500, 200};  // the shifted position is what is tested
  EXPECT_FALSE(keep_strip_on_screen(in).move_to);
}

TEST(KeepStripOnScreen, WithoutMonitorsNothingMoves) {
  KeepOnScreenInput in;
  in.outer = {5000, 5000};
  in.outer_size = {220, 36};
  EXPECT_FALSE(keep_strip_on_screen(in).move_to);

  // The list is empty but the current monitor is known: clamp into it.
  in.current_work = Rect{0, 0, 1920, 1040};
  // The far corner is the work area less the window size: 1920 - 220 and 1040 - 36.
  EXPECT_EQ(keep_strip_on_screen(in).move_to, (Point{1700, 1004}));
}

TEST(StripOnScreen, SpansTwoMonitors) {
  const std::vector<Rect> areas{{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}};
  // The strip runs from 1800 to 2100 across the border at 1920, so neither area holds it alone.
  // The next one ends at 4000, past the last edge at 3840.
  EXPECT_TRUE(strip_on_screen({1800, 500, 300, 40}, areas));
  EXPECT_FALSE(strip_on_screen({3700, 500, 300, 40}, areas));
}

}  // namespace
}  // namespace aviary::geometry
