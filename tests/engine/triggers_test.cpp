#include "engine/triggers.h"

#include <random>

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace aviary::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::EngineFixture;

std::size_t lines_of(EngineFixture& fx, const std::string& text) {
  const auto lines = fx.poll_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

TEST(RefreshGate, RequestsDuringACycleFoldIntoExactlyOneMore) {
  EngineFixture fx;
  fx.hide({"claude"});
  fx.reader(kCodex).delay = 5s;
  auto first = fx.start_refresh();
  ASSERT_TRUE(fx.settle_until([&] { return fx.reader(kCodex).calls == 1; }));

  std::vector<std::shared_ptr<std::atomic<bool>>> folded;
  for (int i = 0; i < 5; ++i) folded.push_back(fx.start_refresh());
  // Folded callers complete at once, before the cycle that serves them has run.
  ASSERT_TRUE(fx.settle_until([&] {
    return std::all_of(folded.begin(), folded.end(), [](auto& d) { return d->load(); });
  }));
  EXPECT_FALSE(first->load());
  EXPECT_EQ(fx.snapshots(), 0u);

  ASSERT_TRUE(fx.drive_until([&] { return first->load(); }));
  EXPECT_EQ(fx.snapshots(), 2u);
  EXPECT_EQ(fx.state().cycle_count, 2u);
  std::lock_guard hold(fx.state().gate.mutex);
  EXPECT_FALSE(fx.state().gate.running);
  EXPECT_FALSE(fx.state().gate.again);
}

TEST(RefreshGate, NoRequestIsLostAsACycleEnds) {
  EngineFixture fx;
  fx.hide({"claude", "antigravity", "codex"});  // cycles that end at once, many times over
  std::atomic<int> requests{0};
  std::atomic<int> last_served{-1};
  fx.engine().hooks.presence = [&](std::size_t) {
    last_served = requests.load();
    return SourcePresence{};
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause(0, 40);
  for (int i = 0; i < 400; ++i) {
    ++requests;  // every request made before this point must see a cycle start after it
    spawn_refresh(fx.engine());
    std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
  }
  ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
  EXPECT_EQ(last_served.load(), 400);
  std::lock_guard hold(fx.state().gate.mutex);
  EXPECT_FALSE(fx.state().gate.again);
}

TEST(RefreshGate, FailedCycleReopensTheGate) {
  EngineFixture fx;
  fx.hide({"claude"});
  fx.state().accounts_enabled = true;
  std::atomic<int> calls{0};
  fx.engine().hooks.accounts = [&](Engine&, std::int64_t, const Json&) -> AccountsPart {
    if (++calls == 1) throw std::runtime_error("accounts.json vanished");
    return {};
  };
  fx.run_cycle();
  EXPECT_EQ(fx.notes(), (std::vector<std::string>{"refresh-cycle|accounts.json vanished"}));
  fx.run_cycle();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fx.snapshots(), 1u);
}

TEST(RefreshLoop, StartsOnceAndPausesAfterEachCycle) {
  EngineFixture fx;
  fx.hide({"claude"});
  start_refresh_loop(fx.engine());
  start_refresh_loop(fx.engine());
  ASSERT_TRUE(fx.settle_until([&] { return fx.timers().next_due() == 60s; }));
  EXPECT_EQ(fx.poll_lines(), (std::vector<std::string>{"started"}));
  fx.step(59s);
  EXPECT_EQ(fx.snapshots(), 0u);
  fx.timers().advance(1s);
  ASSERT_TRUE(fx.settle_until([&] { return fx.snapshots() == 1 && !fx.busy(); }));
  // The next pause starts when the cycle has ended.
  ASSERT_TRUE(
      fx.settle_until([&] { return fx.timers().generation() > 0 && fx.timers().pending() >= 1; }));
  fx.wait_quiet();
  fx.step(59s);
  EXPECT_EQ(fx.snapshots(), 1u);
  fx.timers().advance(1s);
  ASSERT_TRUE(fx.settle_until([&] { return fx.snapshots() == 2; }));
  EXPECT_EQ(lines_of(fx, "started"), 1u);
}

TEST(RefreshStarters, ForcedRefreshMarks) {
  EngineFixture fx;
  std::atomic<int> accounts{0};
  fx.engine().hooks.force_account_reads = [&] { ++accounts; };
  mark_refresh_forced(fx.engine());
  EXPECT_TRUE(fx.state().claude.read_requested);
  EXPECT_EQ(accounts, 1);
  for (std::size_t s = 0; s < kSourceCount; ++s) {
    const bool expected = s == kGrok || s == kCopilot || s == kJetBrains;
    EXPECT_EQ(fx.state().slots[s].copy().force, expected) << SOURCES[s].id;
  }
  fx.state().slots[kKiro].lock().slot.error = "kiro: timed out";
  mark_refresh_forced(fx.engine());
  EXPECT_TRUE(fx.state().slots[kKiro].copy().force);
}

TEST(RefreshStarters, DemoSetRunsACycle) {
  EngineFixture fx;
  rt::spawn_detached(fx.engine().runtime.executor(), set_demo_mode(fx.engine(), true));
  ASSERT_TRUE(fx.settle_until([&] { return fx.snapshots() == 1; }));
  EXPECT_EQ(fx.last_snapshot().at("demo"), true);
}

PopoverSlotView slot_view(std::size_t s, bool has_value, std::int64_t ok_age_ms,
                          std::optional<std::int64_t> since_attempt_ms, bool auth_failed = false) {
  PopoverSlotView v;
  v.source = s;
  v.has_value = has_value;
  v.ok_at = 1'000'000'000 - ok_age_ms;
  v.auth_failed = auth_failed;
  if (since_attempt_ms) v.since_attempt = std::chrono::milliseconds(*since_attempt_ms);
  return v;
}

TEST(PopoverPlan, Rules) {
  struct Case {
    const char* name;
    std::int64_t claude_age;  // now - lastReading.at
    std::uint32_t claude_fails;
    PopoverSlotView grok;
    std::vector<PopoverSlotView> keyed;
    bool claude_read;
    std::vector<std::size_t> force;
  };
  const std::int64_t now = 1'000'000'000;
  const std::vector<Case> cases = {
      {"all fresh", 120000, 0, slot_view(kGrok, true, 120000, 200000), {}, false, {}},
      {"claude just stale", 120001, 0, slot_view(kGrok, true, 1, 1), {}, true, {}},
      {"claude failing", 9'000'000, 1, slot_view(kGrok, true, 1, 1), {}, false, {}},
      {"no claude reading", now, 0, slot_view(kGrok, true, 1, 1), {}, true, {}},
      {"grok never read", 1, 0, slot_view(kGrok, false, 0, std::nullopt), {}, false, {kGrok}},
      {"grok tried recently", 1, 0, slot_view(kGrok, false, 0, 120000), {}, false, {}},
      {"grok tried long ago", 1, 0, slot_view(kGrok, true, 120001, 120001), {}, false, {kGrok}},
      {"keyed",
       1,
       0,
       slot_view(kGrok, true, 1, 1),
       {slot_view(kOpenRouter, true, 120001, std::nullopt), slot_view(kDeepSeek, false, 999999, {}),
        slot_view(kKimi, true, 999999, 999999, true), slot_view(kMiniMax, true, 120000, {}),
        slot_view(kOpenAi, true, 999999, 120000), slot_view(kAnthropic, true, 999999, 120001)},
       false,
       {kOpenRouter, kAnthropic}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopoverInputs in;
    in.now_ms = now;
    in.claude_reading_at = now - c.claude_age;
    in.claude_fails = c.claude_fails;
    in.grok = c.grok;
    in.keyed = c.keyed;
    const PopoverPlan plan = plan_popover_refresh(in);
    EXPECT_EQ(plan.claude_read, c.claude_read);
    EXPECT_EQ(plan.force, c.force);
    EXPECT_EQ(plan.refresh(), c.claude_read || !c.force.empty());
  }
}

TEST(Popover, ThreeRulesStartOneCycle) {
  EngineFixture fx;
  fx.reader(kClaude).fail("claude: timed out");  // a good read would start a cycle of its own
  const std::int64_t now = fx.clock().unix_millis();
  fx.state().last_claude.lock().reading = {now - 200000, Json{{"fiveHour", Json::object()}}};
  {
    auto held = fx.state().slots[kOpenRouter].lock();
    held.slot.value = Json{{"balance", 1}};
    held.slot.ok_at = now - 200000;
  }
  on_popover_shown(fx.engine());
  ASSERT_TRUE(fx.drive_until([&] { return fx.snapshots() == 1 && !fx.busy(); }));
  fx.drive_until([] { return false; }, 5s, 1s);
  EXPECT_EQ(fx.snapshots(), 1u);
  EXPECT_EQ(fx.state().cycle_count, 1u);
  EXPECT_EQ(fx.reader(kClaude).calls, 1);
  EXPECT_EQ(fx.reader(kOpenRouter).calls, 1);
  EXPECT_EQ(fx.reader(kGrok).calls, 1);
}

TEST(Popover, RefreshIfStale) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> age;  // none: no reading at all
    std::uint32_t fails;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"120000 ms old", 120000, 0, false},
      {"120001 ms old", 120001, 0, true},
      {"failing", 5'000'000, 1, false},
      {"no reading", std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture fx;
    fx.hide({"antigravity", "codex"});
    fx.reader(kClaude).fail("claude: timed out");
    if (c.age) {
      fx.state().last_claude.lock().reading = {fx.clock().unix_millis() - *c.age, Json::object()};
    }
    fx.state().claude.fails = c.fails;
    refresh_if_stale(fx.engine());
    EXPECT_EQ(fx.state().claude.read_requested.load() || fx.snapshots() > 0 || fx.busy(), c.starts);
    if (c.starts) {
      ASSERT_TRUE(fx.settle_until([&] { return fx.snapshots() == 1 && !fx.busy(); }));
    } else {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(fx.snapshots(), 0u);
    }
  }
}

}  // namespace
}  // namespace aviary::engine
