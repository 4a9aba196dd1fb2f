/*
 * Computes demo answers from the clock alone, so the same time gives the same figures. demo_clock
 * derives the positions within the five-hour block, the day and the week, and the Codex and Claude
 * values are built from these in the form their conversions read. demo_snapshot then feeds both to
 * the ordinary card builder.
 */
#include "engine/demo.h"

#include <cmath>
#include <numbers>

#include "util/numbers.h"

namespace aviary::engine {
namespace {

constexpr std::int64_t kBlock = 18000;  // five hours
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 604800;

// Nearest whole number, halves away from zero; not finite gives null.
json::Json nearest(double x) {
  if (!std::isfinite(x)) return nullptr;
  return num::saturate_cast<std::int64_t>(std::round(x));
}

struct DemoClock {
  std::int64_t block_start;  // B5
  double block_part;         // f5
  std::int64_t next_week;    // W: the first Tuesday 00:00 UTC strictly after t
  double day_wave;           // S
};

DemoClock demo_clock(std::int64_t now_ms) {
  const std::int64_t t = now_ms / 1000;
  DemoClock c{};
  // Blocks are counted from the epoch: t = 20000 gives a start of 18000 and a part of 2000/18000,
  // about 0.11. As a day is not a whole number of blocks, their starts shift from day to day.
  c.block_start = t - t % kBlock;
  c.block_part = static_cast<double>(t % kBlock) / static_cast<double>(kBlock);
  const double day_part = static_cast<double>(t % kDay) / static_cast<double>(kDay);
  // The wave is 0 at midnight UTC, 1 at 06:00 and -1 at 18:00.
  c.day_wave = std::sin(2 * std::numbers::pi * day_part);
  // The epoch was a Thursday: Tuesdays fall 5 days into each epoch week.
  const std::int64_t w = t / kWeek * kWeek;
  // 432000 seconds are 5 days and 1036800 are 12. From Tuesday 00:00 onwards this week's date no
  // longer lies ahead, so the next one is taken.
  c.next_week = w + 432000 > t ? w + 432000 : w + 1036800;
  return c;
}

}  // namespace

json::Json demo_codex_value(std::int64_t now_ms) {
  const DemoClock c = demo_clock(now_ms);
  // Usage climbs from 12 to about 52 percent over a block, then starts again.
  json::Json primary = {{"usedPercent", nearest(12 + 40 * c.block_part)},
                        {"windowDurationMins", 300},
                        {"resetsAt", c.block_start + kBlock}};
  // Swings between 34 and 42 percent over a day.
  json::Json secondary = {{"usedPercent", nearest(38 + 4 * c.day_wave)},
                          {"windowDurationMins", 10080},
                          {"resetsAt", c.next_week}};
  return {{"rateLimits", {{"planType", "plus"}, {"primary", primary}, {"secondary", secondary}}},
          {"ageSeconds", 40},
          {"demo", true}};
}

json::Json demo_claude_value(std::int64_t now_ms) {
  const DemoClock c = demo_clock(now_ms);
  json::Json five = {
      {"used_percentage", nearest(22 + 8 * std::sin(2 * std::numbers::pi * c.block_part))},
      {"resets_at", c.block_start + 14400}};
  // Swings between 58 and 64 percent, and resets a day after the Codex week, on a Wednesday.
  json::Json seven = {{"used_percentage", nearest(61 + 3 * c.day_wave)},
                      {"resets_at", c.next_week + kDay}};
  return {{"fiveHour", five}, {"sevenDay", seven}, {"ageSeconds", 25}, {"demo", true}};
}

Snapshot demo_snapshot(std::int64_t now_ms, const json::Json& settings) {
  CardInputs inputs{};
  inputs[kAntigravity].error = "Antigravity is not running";
  inputs[kCodex].value = demo_codex_value(now_ms);
  inputs[kClaude].value = demo_claude_value(now_ms);

  Snapshot snap;
  snap.at = now_ms;
  snap.codex = inputs[kCodex].value;
  snap.claude = inputs[kClaude].value;
  snap.demo = true;
  snap.providers = build_source_cards(now_ms, inputs, CardOverrides{}, InstalledFlags{}, settings);
  // Read back from the finished card, so it has to follow the building of the cards.
  snap.antigravity_error = snap.providers[kAntigravity].error;
  return snap;
}

}  // namespace aviary::engine
