/*
 * Pins the made-up values shown in demo mode and checks that a demo cycle stays apart from real
 * data. The values depend only on the time passed in, so the tests fix one instant and compare
 * exact numbers. The snapshot test then expects those same values inside a full snapshot. The last
 * test runs the engine on the fixture's fake clock, first with demo mode on and then off, to show
 * that the switch leaves nothing behind.
 */
#include "engine/demo.h"

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace aviary::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Milliseconds here but seconds in the next constant, matching the functions' argument and the
// reset times they give. Hence the factor of 1000 where kNextTuesday is passed in.
constexpr std::int64_t kTuesdayEvening = 1'700'000'000'000;  // Tue 2023-11-14 22:13:20 UTC
constexpr std::int64_t kNextTuesday = 1'700'524'800;         // Tue 2023-11-21 00:00:00 UTC

TEST(DemoValues, At1700000000) {
  const Json codex = demo_codex_value(kTuesdayEvening);
  const Json& limits = codex.at("rateLimits");
  EXPECT_EQ(limits.at("planType"), "plus");
  // The five-hour window ends 10000 s after the chosen instant, so a reset lies ahead of the time
  // shown.
  EXPECT_EQ(limits.at("primary"),
            (Json{{"usedPercent", 30}, {"windowDurationMins", 300}, {"resetsAt", 1'700'010'000}}));
  EXPECT_EQ(limits.at("secondary"),
            (Json{{"usedPercent", 36}, {"windowDurationMins", 10080}, {"resetsAt", kNextTuesday}}));
  EXPECT_EQ(codex.at("ageSeconds"), 40);
  EXPECT_EQ(codex.at("demo"), true);

  const Json claude = demo_claude_value(kTuesdayEvening);
  // Claude's windows end at other times than Codex's: this one 6400 s ahead, the weekly one a day
  // later than kNextTuesday. JSON equality takes 25 and 25.0 as the same, which is why the written
  // text is checked as well further down.
  EXPECT_EQ(claude.at("fiveHour"), (Json{{"used_percentage", 25}, {"resets_at", 1'700'006'400}}));
  EXPECT_EQ(claude.at("sevenDay"),
            (Json{{"used_percentage", 60}, {"resets_at", kNextTuesday + 86400}}));
  EXPECT_EQ(claude.at("ageSeconds"), 25);
  EXPECT_EQ(claude.at("demo"), true);
  // Whole numbers, written without a fraction.
  EXPECT_EQ(json::write(claude.at("fiveHour")),
            "{\"resets_at\":1700006400,\"used_percentage\":25}");
}

TEST(DemoValues, WeekBoundaryIsStrictlyAhead) {
  // Exactly on the boundary the reset is already the next one, 604800 s (seven days) on. One
  // second earlier it is still the boundary itself.
  EXPECT_EQ(demo_codex_value(kNextTuesday * 1000)["rateLimits"]["secondary"]["resetsAt"],
            kNextTuesday + 604800);
  EXPECT_EQ(demo_codex_value(kNextTuesday * 1000 - 1000)["rateLimits"]["secondary"]["resetsAt"],
            kNextTuesday);
}

TEST(DemoSnapshot, Fields) {
  const Snapshot snap = demo_snapshot(kTuesdayEvening, Json::object());
  EXPECT_EQ(snap.at, kTuesdayEvening);
  EXPECT_TRUE(snap.demo);
  EXPECT_EQ(snap.antigravity_error, "Antigravity is not running");
  EXPECT_FALSE(snap.antigravity);
  EXPECT_EQ(snap.codex, demo_codex_value(kTuesdayEvening));
  EXPECT_EQ(snap.claude, demo_claude_value(kTuesdayEvening));
  EXPECT_FALSE(snap.codex_error || snap.codex_age || snap.claude_error || snap.manus || snap.grok ||
               snap.account_default);
  EXPECT_TRUE(snap.accounts.empty());
  // Must hold before the indexing below, which uses the source numbers as positions.
  ASSERT_EQ(snap.providers.size(), kSourceCount);
  EXPECT_EQ(snap.providers[kCodex].state, SourceState::ok);
  EXPECT_EQ(snap.providers[kClaude].state, SourceState::ok);
  EXPECT_EQ(snap.providers[kAntigravity].state, SourceState::not_running);
  EXPECT_EQ(snap.providers[kKiro].state, SourceState::not_detected);
}

TEST(DemoCycle, ReadsNothingAndLeavesNoTrace) {
  testing::EngineFixture fx;
  fx.clock().set_unix_millis(kTuesdayEvening);
  {
    // The inner block releases the slot's lock before the cycle starts.
    auto held = fx.state().slots[kKiro].lock();
    held.slot.value = Json{{"credits", 1}};
  }
  fx.state().demo_mode = true;
  fx.run_cycle();
  ASSERT_EQ(fx.snapshots(), 1u);
  const Json snap = fx.last_snapshot();
  EXPECT_EQ(snap.at("demo"), true);
  EXPECT_EQ(snap.at("codex"), demo_codex_value(kTuesdayEvening));
  EXPECT_FALSE(snap.contains("accountDefault"));
  // The zero calls show that the demo values did not come from the readers. The cycle count, poll
  // log and saved file must be untouched too, while the cards are still filled.
  for (std::size_t s = 0; s < kSourceCount; ++s) EXPECT_EQ(fx.reader(s).calls, 0) << s;
  EXPECT_EQ(fx.state().cycle_count, 0u);
  EXPECT_TRUE(fx.poll_lines().empty());
  EXPECT_FALSE(std::filesystem::exists(fx.data_dir() / "last-codex.json"));
  EXPECT_EQ(fx.state().cards.copy()[kCodex].state, SourceState::ok);

  // Off again: a normal cycle, with the real slots and no demo values.
  fx.state().demo_mode = false;
  fx.hide({"claude"});  // a good Claude read would add a cycle of its own
  fx.run_cycle();
  const Json real = fx.last_snapshot();
  EXPECT_EQ(real.at("demo"), false);
  // This is the fake reader's default answer, so the value now comes from a read. The count of 1
  // shows that the demo cycle was not added to it.
  EXPECT_EQ(real.at("codex"), (Json{{"ok", true}}));
  EXPECT_EQ(fx.state().cycle_count, 1u);
}

}  // namespace
}  // namespace aviary::engine
