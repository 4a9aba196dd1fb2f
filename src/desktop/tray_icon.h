#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray_items.h"

// The tray icons' pictures and the keeping of the icon set, without a display.
namespace aviary::tray {

inline constexpr int kIconSide = 44;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;
inline constexpr std::size_t kMaxTrayIcons = 5;

// 8-bit RGBA, rows from the top, straight alpha.
using IconImage = std::array<std::uint8_t, kIconBytes>;

struct GaugeLook {
  bool has_level = false;
  std::uint8_t level = 0;
  std::optional<float> pace;
  bool used = false;
  bool grey = false;
  std::optional<float> mark;
};

// A ring gauge: hub, track, the arc for the share, the pace colour (a hot pace tints the track),
// and a white tick for the mark. An empty look is hub and track only.
IconImage paint_tray_gauge(const GaugeLook& look);

// What one item draws: its first "W" gauge, else its first gauge, else its own level and pace.
GaugeLook look_of(const TrayItem& item);

// "main" for the first icon, "model-1" .. "model-4" for the others.
std::string tray_icon_id(std::size_t position);

// The icon set for a list: the ids to draw, in order, and the surplus "model-" ids to remove.
// "main" is never removed.
struct TrayPlan {
  std::vector<std::string> draw;
  std::vector<std::string> remove;
};
TrayPlan plan_tray_icons(std::size_t item_count);

}  // namespace aviary::tray
