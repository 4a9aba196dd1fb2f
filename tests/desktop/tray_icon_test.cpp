/*
 * Checks the tray gauge from data to pixels: `look_of` reduces a tray item to the few values to
 * draw, `paint_tray_gauge` turns them into an RGBA image, and `plan_tray_icons` names the icons to
 * draw and to remove. The painting tests sample one pixel at each quarter of the ring plus the
 * hub, so they fix colours and fill direction without comparing whole images.
 */
#include "desktop/tray_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace aviary::tray {
namespace {

using Px = std::array<int, 4>;

// Pixels are stored row by row with four bytes each, so the offset is (y * side + x) * 4. The
// caller must keep x and y inside the icon, as nothing here checks them.
Px at(const IconImage& img, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * kIconSide + x) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

// Float rounding may cost a colour channel one step; alpha must match.
void expect_px(const IconImage& img, int x, int y, Px want, const char* what) {
  const Px got = at(img, x, y);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LE(std::abs(got[c] - want[c]), 1)
        << what << " at (" << x << "," << y << ") channel " << c << ": " << got[c];
  }
  EXPECT_EQ(got[3], want[3]) << what << " at (" << x << "," << y << ") alpha";
}

// Mid-ring pixels (radius about 18) at twelve, three, six and nine o'clock.
constexpr int kTop[] = {22, 4};
constexpr int kRight[] = {40, 22};
constexpr int kBottom[] = {21, 40};
constexpr int kLeft[] = {4, 21};

constexpr Px kGreen{52, 199, 120, 255};
constexpr Px kAmber{235, 190, 45, 255};
constexpr Px kTrack{96, 96, 108, 158};
constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kGreyRing{150, 150, 160, 255};

// `has_level` is set apart from the number, so a level of 0 stays distinct from no level at all.
// The cast holds 0 to 255, which leaves room for the out-of-range 200 used below.
GaugeLook level(int l) {
  GaugeLook g;
  g.has_level = true;
  g.level = static_cast<std::uint8_t>(l);
  return g;
}

TEST(PaintTrayGauge, EmptyLookIsHubAndTrack) {
  const auto img = paint_tray_gauge({});
  // 7744 is 44 * 44 * 4 bytes.
  EXPECT_EQ(img.size(), 7744u);
  expect_px(img, 0, 0, {0, 0, 0, 0}, "corner");
  expect_px(img, 22, 22, {26, 26, 32, 234}, "hub");
  for (const auto* p : {kTop, kRight, kBottom, kLeft}) expect_px(img, p[0], p[1], kTrack, "track");
}

TEST(PaintTrayGauge, PixelTable) {
  struct Case {
    const char* name;
    GaugeLook look;
    // Expected colours run clockwise from twelve o'clock, the way the arc fills: level 50 colours
    // the top and right samples and leaves the bottom and left ones as track.
    std::array<Px, 4> top_right_bottom_left;
  };
  // A 70 % arc passes six o'clock at 50 % but stops short of nine o'clock at 75 %, so only the
  // left sample is track.
  GaugeLook used30 = level(30);
  used30.used = true;  // 70 % filled, in the colour of 1 - 2 * 0.3
  // A pace sets the colour in place of the level, and the unfilled part takes the same colour at
  // alpha 153 instead of the plain track.
  GaugeLook pace06 = level(50);
  pace06.pace = 0.6f;
  // Grey wins over a pace: the 0.9 set here must leave no trace in the arc or in the track.
  GaugeLook grey = level(50);
  grey.grey = true;
  grey.pace = 0.9f;
  const Px used_arc{230, 136, 49, 255};
  const Px pace_arc{228, 109, 51, 255};
  const Px pace_tint{228, 109, 51, 153};
  const Case cases[] = {
      {"level 100", level(100), {kGreen, kGreen, kGreen, kGreen}},
      {"level 200 counts as 100", level(200), {kGreen, kGreen, kGreen, kGreen}},
      {"level 50", level(50), {kAmber, kAmber, kTrack, kTrack}},
      {"level 0", level(0), {kTrack, kTrack, kTrack, kTrack}},
      {"used 30", used30, {used_arc, used_arc, used_arc, kTrack}},
      {"pace 0.6", pace06, {pace_arc, pace_arc, pace_tint, pace_tint}},
      {"grey", grey, {kGreyRing, kGreyRing, kTrack, kTrack}},
  };
  for (const auto& c : cases) {
    const auto img = paint_tray_gauge(c.look);
    const int* points[] = {kTop, kRight, kBottom, kLeft};
    for (int i = 0; i < 4; ++i) {
      expect_px(img, points[i][0], points[i][1], c.top_right_bottom_left[i], c.name);
    }
    expect_px(img, 22, 22, {26, 26, 32, 234}, c.name);
  }
}

TEST(PaintTrayGauge, MarkTick) {
  GaugeLook g = level(100);
  // Marks are percentages of a full turn clockwise from twelve, so 25 lands at three o'clock.
  g.mark = 25.0f;
  auto img = paint_tray_gauge(g);
  expect_px(img, kRight[0], kRight[1], kWhite, "mark 25 at three o'clock");
  expect_px(img, kTop[0], kTop[1], kGreen, "mark 25, twelve o'clock");
  expect_px(img, 42, 22, kWhite, "tick runs past the ring to radius 22");

  g.mark = 120.0f;  // drawn at 100: twelve o'clock
  img = paint_tray_gauge(g);
  expect_px(img, kTop[0], kTop[1], kWhite, "mark 120");
  expect_px(img, kRight[0], kRight[1], kGreen, "mark 120, three o'clock");

  g.mark = std::nullopt;
  img = paint_tray_gauge(g);
  expect_px(img, kTop[0], kTop[1], kGreen, "no mark");
}

TEST(LookOf, PicksTheWeekGaugeElseTheFirst) {
  // The item's own level of 9 must lose to a gauge, and "W" is chosen although it stands second.
  // `used` still comes from the item.
  TrayItem item;
  item.used = true;
  item.level = 9;
  item.gauges = {{"D", 10, 0.2f, 5.0f, {}, {}}, {"W", 20, 0.7f, 50.0f, {}, {}}};
  GaugeLook look = look_of(item);
  EXPECT_EQ(look.level, 20);
  EXPECT_EQ(look.pace, 0.7f);
  EXPECT_EQ(look.mark, 50.0f);
  EXPECT_TRUE(look.used);
  EXPECT_TRUE(look.has_level);

  item.gauges = {{"S", 30, {}, {}, {}, {}}, {"D", 40, {}, {}, {}, {}}};
  EXPECT_EQ(look_of(item).level, 30);

  // Without gauges the item's own fields are used. An empty level clears `has_level`, while the
  // pace is still carried over.
  item.gauges.clear();
  item.level = std::nullopt;
  item.pace = 0.3f;
  look = look_of(item);
  EXPECT_FALSE(look.has_level);
  EXPECT_EQ(look.pace, 0.3f);
  EXPECT_FALSE(look.mark);
}

TEST(PlanTrayIcons, KeepsMainAndRemovesSurplus) {
  const auto five = plan_tray_icons(5);
  EXPECT_EQ(five.draw,
            (std::vector<std::string>{"main", "model-1", "model-2", "model-3", "model-4"}));
  EXPECT_TRUE(five.remove.empty());

  const auto three = plan_tray_icons(3);
  EXPECT_EQ(three.draw, (std::vector<std::string>{"main", "model-1", "model-2"}));
  EXPECT_EQ(three.remove, (std::vector<std::string>{"model-3", "model-4"}));

  // With nothing to draw, "main" appears in neither list, so removing it is never part of the
  // plan.
  const auto none = plan_tray_icons(0);
  EXPECT_TRUE(none.draw.empty());
  EXPECT_EQ(none.remove, (std::vector<std::string>{"model-1", "model-2", "model-3", "model-4"}));

  // Requests above five are held at five icons, which leaves no surplus to remove.
  EXPECT_EQ(plan_tray_icons(8).draw.size(), 5u);
  EXPECT_TRUE(plan_tray_icons(8).remove.empty());
}

}  // namespace
}  // namespace aviary::tray
