#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/refresh.h"

namespace aviary::engine {

// The one gate of every cycle: cycles never overlap, and any number of requests that arrive
// during a cycle fold into exactly one more, run before this call completes. A caller whose
// request was folded completes at once.
asio::awaitable<void> refresh_all(Engine& engine);

// refresh_all as a detached task on the engine's runtime.
void spawn_refresh(Engine& engine);
void spawn_refresh_detached(Engine& engine);

// The starters of the command layer. `forced` is the refresh command: it asks for a Claude Code
// read, forces grok, copilot and jetbrains (and kiro when its slot holds an error) and every
// extra account; ready is the same without `forced`.
void mark_refresh_forced(Engine& engine);
asio::awaitable<void> request_refresh(Engine& engine, bool forced);
// demo_set: stores the flag, then runs the cycle.
asio::awaitable<void> set_demo_mode(Engine& engine, bool on);

// The background loop: logs "started", then forever sleeps 60 s and runs refresh_all.
asio::awaitable<void> refresh_scheduler(Engine& engine);
// Starts refresh_scheduler once per engine state; later calls do nothing.
void start_refresh_loop(Engine& engine);

inline constexpr std::chrono::seconds kLoopPause{60};

// The Claude Code reading is more than 120000 ms old and its reads are not failing: asks for a
// read and starts a cycle.
void refresh_if_stale(Engine& engine);
// That rule alone: no failing reads and a reading (at 0 when none) more than 120000 ms old.
bool claude_reading_stale(std::int64_t now_ms, std::int64_t reading_at, std::uint32_t fails);

// What the popover's freshness rules look at; one entry per slot of interest.
struct PopoverSlotView {
  std::size_t source = 0;
  bool has_value = false;
  bool auth_failed = false;
  std::int64_t ok_at = 0;
  std::optional<std::chrono::milliseconds> since_attempt;  // none: never attempted
};

struct PopoverInputs {
  std::int64_t now_ms = 0;
  std::int64_t claude_reading_at = 0;  // 0 without a reading
  std::uint32_t claude_fails = 0;
  PopoverSlotView grok;
  std::vector<PopoverSlotView> keyed;  // sources 5 to 10
};

struct PopoverPlan {
  bool claude_read = false;        // set readRequested
  std::vector<std::size_t> force;  // sources whose force flag to set
  bool refresh() const { return claude_read || !force.empty(); }
};

// The popover's freshness rules, without side effects.
PopoverPlan plan_popover_refresh(const PopoverInputs& in);

// Each showing of the popover (also from the strip): applies the plan and starts at most one
// cycle, however many rules asked for one.
void on_popover_shown(Engine& engine);

}  // namespace aviary::engine
