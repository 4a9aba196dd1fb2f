#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "desktop/geometry.h"

namespace aviary::shell {

// Moves the window system reports this long after one of our own are not the user's.
inline constexpr std::int64_t kIgnoreMovesMs = 800;

// Where the popover was opened from the strip, for resize_popover. Logical pixels.
struct StripAnchorRecord {
  geometry::StripAnchor anchor;
  std::optional<geometry::IntRect> work;
};

// The state the popover, dock and panel commands share. Each item is its own atomic, read and
// written without a common lock; only the strip anchor sits behind a mutex.
struct ShellState {
  std::atomic<bool> on_top{true};
  std::atomic<bool> dock{true};
  std::atomic<bool> docked{false};
  std::atomic<bool> pinned{false};
  std::atomic<double> panel_width{0};
  std::atomic<double> bar_top{0};  // logical points, never negative
  std::atomic<bool> bar_top_known{false};
  std::atomic<std::int64_t> hide_stamp{0};
  std::atomic<std::int64_t> ignore_moves_until{0};  // set kIgnoreMovesMs ahead by our own moves
  std::atomic<std::int64_t> last_move_time{0};
  std::atomic<std::uint64_t> move_generation{0};
  std::atomic<bool> opens_upward{false};
  std::atomic<bool> builder_running{false};
  std::atomic<std::int64_t> focus_grace_end{0};
  std::atomic<std::uint64_t> remembered_foreground{0};  // an X window id; 0 for none

  std::optional<StripAnchorRecord> strip_anchor() const {
    std::lock_guard lock(anchor_mutex_);
    return strip_anchor_;
  }
  void set_strip_anchor(std::optional<StripAnchorRecord> a) {
    std::lock_guard lock(anchor_mutex_);
    strip_anchor_ = a;
  }

 private:
  mutable std::mutex anchor_mutex_;
  std::optional<StripAnchorRecord> strip_anchor_;
};

}  // namespace aviary::shell
