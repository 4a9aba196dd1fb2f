/*
 * Paints the tray gauge pixel by pixel without a graphics library and plans which icons exist.
 * look_of reduces an item to a GaugeLook, which paint_tray_gauge turns into RGBA bytes by blending
 * hub, ring and tick in that order, so later layers cover earlier ones. plan_tray_icons works from
 * the item count alone.
 */
#include "desktop/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace aviary::tray {

namespace {

struct Rgb {
  float r, g, b;
};

constexpr Rgb kGreen{52, 199, 120};
constexpr Rgb kAmber{235, 190, 45};
constexpr Rgb kRed{224, 56, 56};
constexpr Rgb kGreyRing{150, 150, 160};
constexpr Rgb kHub{26, 26, 32};
constexpr Rgb kTrack{96, 96, 108};
constexpr Rgb kTick{255, 255, 255};

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Stops: -1 green, -0.25 green, 0 amber, 1 red.
Rgb ramp(float u) {
  u = std::clamp(u, -1.0f, 1.0f);
  if (u <= -0.25f) return kGreen;
  // Rescales -0.25..0 to 0..1, so u = -0.125 is halfway between green and amber.
  if (u <= 0.0f) return mix(kGreen, kAmber, (u + 0.25f) / 0.25f);
  return mix(kAmber, kRed, u);
}

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Straight-alpha "over" onto the stored pixel.
void over(std::uint8_t* px, Rgb s, float a) {
  const float da = static_cast<float>(px[3]) / 255.0f;
  const float o = a + da * (1.0f - a);
  // Both alphas are zero here, and the divisions below would divide by zero.
  if (o <= 0.0f) return;
  const float keep = da * (1.0f - a);
  px[0] = channel((s.r * a + static_cast<float>(px[0]) * keep) / o);
  px[1] = channel((s.g * a + static_cast<float>(px[1]) * keep) / o);
  px[2] = channel((s.b * a + static_cast<float>(px[2]) * keep) / o);
  px[3] = channel(o * 255.0f);
}

}  // namespace

IconImage paint_tray_gauge(const GaugeLook& look) {
  float t = 0.0f;
  float level = 0.0f;
  if (look.has_level) {
    level = static_cast<float>(std::min<int>(look.level, 100));
    t = level / 100.0f;
    // Only the arc's length flips: level 30 fills 70% of the ring, while the colour below still
    // comes from 30.
    if (look.used) t = 1.0f - t;
  }

  Rgb arc = kGreyRing;
  bool hot = false;
  if (!look.grey && (look.pace || look.has_level)) {
    // Without a pace the level picks the colour: 100 gives -1 (green), 50 gives 0 (amber) and 0
    // gives 1 (red). Only a real pace can make the gauge hot.
    const float u = look.pace ? *look.pace : 1.0f - 2.0f * level / 100.0f;
    arc = ramp(u);
    hot = look.pace && *look.pace >= 0.5f;
  }

  float sin_a = 0.0f;
  float cos_a = 0.0f;
  if (look.mark) {
    const float a = std::clamp(*look.mark, 0.0f, 100.0f) / 100.0f * 360.0f * 0.017453292f;
    sin_a = std::sin(a);
    cos_a = std::cos(a);
  }

  IconImage img{};
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      std::uint8_t* px = &img[(static_cast<std::size_t>(y) * kIconSide + x) * 4];
      // Distances run from the pixel's centre to the middle of the 44-pixel icon, so a change of
      // kIconSide needs new radii and offsets too.
      const float dx = static_cast<float>(x) + 0.5f - 22.0f;
      const float dy = static_cast<float>(y) + 0.5f - 22.0f;
      const float r = std::sqrt(dx * dx + dy * dy);
      // Swapping the arguments and negating dy puts zero at the top and runs clockwise; the next
      // line wraps the left half, so a point straight to the right gives f = 0.25.
      const float deg = std::atan2(dx, -dy) * 57.29578f;
      const float f = std::fmod(deg + 360.0f, 360.0f) / 360.0f;

      // Coverage falls from 1 at radius 15 to 0 at radius 16, which smooths the edge; the ring
      // fades in the same way on both sides.
      const float hub = std::clamp(15.5f - r, -0.5f, 0.5f) + 0.5f;
      if (hub > 0.0f) over(px, kHub, hub * 0.92f);

      const float ring = std::clamp(std::min(21.5f - r, r - 15.0f), -0.5f, 0.5f) + 0.5f;
      if (ring > 0.0f) {
        if (t >= f) {
          over(px, arc, ring);
        } else if (hot) {
          over(px, arc, ring * 0.6f);
        } else {
          over(px, kTrack, ring * 0.62f);
        }
      }

      if (look.mark) {
        // The distance along the mark's direction: mark 25 points right, so this equals dx. The
        // tick covers 11 to 22 and is opaque up to 0.7 pixels either side of its axis, fading out
        // at 1.7.
        const float along = sin_a * dx - cos_a * dy;
        if (along > 11.0f && along < 22.0f) {
          const float c = std::clamp(1.7f - std::fabs(cos_a * dx + sin_a * dy), 0.0f, 1.0f);
          if (c > 0.0f) over(px, kTick, c);
        }
      }
    }
  }
  return img;
}

GaugeLook look_of(const TrayItem& item) {
  GaugeLook look;
  look.used = item.used;
  look.grey = item.grey;
  if (!item.gauges.empty()) {
    auto w = std::find_if(item.gauges.begin(), item.gauges.end(),
                          [](const Gauge& g) { return g.letter == "W"; });
    // Once an item has gauges, its own level and pace are not consulted, even if the chosen gauge
    // has no pace.
    const Gauge& g = w != item.gauges.end() ? *w : item.gauges.front();
    look.has_level = true;
    look.level = g.level;
    look.pace = g.pace;
    look.mark = g.mark;
    return look;
  }
  look.has_level = item.level.has_value();
  look.level = item.level.value_or(0);
  look.pace = item.pace;
  return look;
}

std::string tray_icon_id(std::size_t position) {
  return position == 0 ? std::string("main") : "model-" + std::to_string(position);
}

TrayPlan plan_tray_icons(std::size_t item_count) {
  TrayPlan plan;
  for (std::size_t i = 0; i < std::min(item_count, kMaxTrayIcons); ++i) {
    plan.draw.push_back(tray_icon_id(i));
  }
  // Starting at 1 or later keeps "main" out of the removals even for an empty list. Two items draw
  // "main" and "model-1" and remove "model-2" to "model-4".
  for (std::size_t k = std::max<std::size_t>(item_count, 1); k < kMaxTrayIcons; ++k) {
    plan.remove.push_back(tray_icon_id(k));
  }
  return plan;
}

}  // namespace aviary::tray
