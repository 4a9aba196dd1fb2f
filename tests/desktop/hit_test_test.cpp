/*
 * Checks the steps that decide which rectangle lies under the cursor and whether clicks pass
 * through the window. `store_rects` limits and cleans the incoming list, `tick` turns a desktop
 * cursor position into a hit index and a click-through flag, and `advance` compares that result
 * with the `SwitchState` kept between ticks and reports only differences. A rectangle is known by
 * its index in the list, so bad entries are blanked in place and never removed.
 */
#include "desktop/hit_test.h"

#include <gtest/gtest.h>

#include <limits>

namespace aviary::hit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StoreRects, CapsAndBlanksBadRectsInPlace) {
  std::vector<HitRect> many(70, HitRect{0, 0, 5, 5});
  EXPECT_EQ(store_rects(many, kStripRects).size(), 64u);
  EXPECT_EQ(store_rects(std::vector<HitRect>(20, HitRect{0, 0, 5, 5}), kPanelRects).size(), 16u);

  // A zero width, a NaN coordinate or a negative height blanks the whole rectangle, not just the
  // bad field.
  const auto kept =
      store_rects({{10, 0, 0, 20}, {1, 2, 3, 4}, {kNaN, 0, 5, 5}, {0, 0, 5, -1}}, kStripRects);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], (HitRect{0, 0, 0, 0}));
  EXPECT_EQ(kept[1], (HitRect{1, 2, 3, 4}));
  EXPECT_EQ(kept[2], (HitRect{0, 0, 0, 0}));
  EXPECT_EQ(kept[3], (HitRect{0, 0, 0, 0}));
}

TEST(HitIndex, LaterRectWinsAndEdgesAreHalfOpen) {
  // The two rectangles overlap from x = 40 to 50, so (45, 10) lies in both and the later index
  // wins.
  const std::vector<HitRect> rects{{0, 0, 50, 20}, {40, 0, 50, 20}};
  EXPECT_EQ(hit_index(rects, {45, 10}), 1);
  EXPECT_EQ(hit_index(rects, {10, 10}), 0);
  EXPECT_EQ(hit_index(rects, {90, 10}), -1);  // x + w is outside
  EXPECT_EQ(hit_index(rects, {40, 0}), 1);    // x is inside

  const auto stored = store_rects({{10, 0, 0, 20}, {0, 0, 30, 30}}, kStripRects);
  EXPECT_EQ(hit_index(stored, {10, 5}), 1);  // the zero-width one never hits; indices unchanged
}

// The cursor and window origin are in desktop pixels and the window size grows with `scale`, but
// the band stays 30 logical pixels high.
TickInput strip_at(double cx, double cy, double scale = 1.0) {
  TickInput in;
  in.band = 30;
  in.cursor = geometry::Point{cx, cy};
  in.window = geometry::Point{1000, 900};
  in.size = geometry::Size{400 * scale, 60 * scale};
  in.scale = scale;
  return in;
}

TEST(Tick, ThroughOnlyInsideTheBandAndOffEveryBird) {
  const std::vector<HitRect> rects{{0, 0, 50, 20}, {40, 0, 50, 20}};
  struct Case {
    const char* what;
    TickInput in;
    int hit;
    bool through;
  };
  // Each unusable state ends in no hit and no click-through, so the window keeps its clicks when
  // the position is in doubt.
  TickInput no_cursor = strip_at(0, 0);
  no_cursor.cursor.reset();
  TickInput no_band = strip_at(1200, 910);
  no_band.band = 0;
  TickInput hidden = strip_at(1200, 910);
  hidden.visible = false;
  // The page point is (cursor - window) / scale: 1045 - 1000 and 910 - 900 give (45, 10). The
  // right edge is half-open, so x = 1400, which is 1000 + 400, is already outside.
  const Case cases[] = {
      {"on the later bird", strip_at(1045, 910), 1, false},
      {"empty band", strip_at(1200, 910), -1, true},
      {"below the band", strip_at(1200, 935), -1, false},
      {"left of the window", strip_at(999, 910), -1, false},
      {"right of the window", strip_at(1400, 910), -1, false},
      {"scaled: page point (45, 10)", strip_at(1000 + 45 * 1.5, 900 + 10 * 1.5, 1.5), 1, false},
      {"scaled: band ends at 30 logical", strip_at(1200, 900 + 31 * 1.5, 1.5), -1, false},
      {"cursor unreadable", no_cursor, -1, false},
      {"band 0", no_band, -1, false},
      {"popover hidden", hidden, -1, false},
  };
  for (const auto& c : cases) {
    const auto r = tick(c.in, rects);
    EXPECT_EQ(r.hit, c.hit) << c.what;
    EXPECT_EQ(r.through, c.through) << c.what;
  }
}

TEST(Advance, SendsOnlyChanges) {
  // A fresh state already counts as not click-through, so the first tick sends the hit but no
  // switch.
  SwitchState s;
  auto a = advance(s, {1, false});
  EXPECT_EQ(a.send_hit, 1);
  EXPECT_FALSE(a.set_through);

  a = advance(s, {1, false});
  EXPECT_FALSE(a.send_hit);
  EXPECT_FALSE(a.set_through);

  // From a bird to the empty band: -1 and click-through in the same tick.
  a = advance(s, {-1, true});
  EXPECT_EQ(a.send_hit, -1);
  EXPECT_EQ(a.set_through, true);

  // The band gone: click-through off, and -1 is not sent again.
  a = advance(s, {-1, false});
  EXPECT_FALSE(a.send_hit);
  EXPECT_EQ(a.set_through, false);
}

TEST(BandHeight, NegativeAndNaNAreZero) {
  EXPECT_EQ(band_height(-5), 0);
  EXPECT_EQ(band_height(kNaN), 0);
  EXPECT_EQ(band_height(30), 30);
}

}  // namespace
}  // namespace aviary::hit
