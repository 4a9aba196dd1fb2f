/*
 * Tests the refresh of usage sources from two sides. A table of hand-built slots goes through
 * take_slot_start, the gate that decides whether a read may start now, takes the force flag and
 * stamps the attempt time. The task tests go past that gate: they mark a run as running, spawn
 * refresh_source_task with a scripted reader, drive the fixture until the flag drops, then look at
 * the slot, the log lines and the filed notes. Slots are shared with the task, so tests write them
 * under a lock and read back copies.
 */
#include "engine/slots.h"

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace aviary::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::EngineFixture;

constexpr std::int64_t kNow = 1'767'225'600'000;
// Steady time, kept apart from kNow because retry waits are measured on it while value ages use
// the wall clock. Starting at 1000 hours leaves room to subtract the longest wait in the table,
// 900000 ms, and stay positive.
const SteadyTime kT0 = SteadyTime(std::chrono::hours(1000));

struct DueCase {
  const char* name;
  std::size_t source;
  bool has_value;
  std::int64_t success_age_ms;  // now - okAt, when there is a value
  std::uint32_t fails;
  std::optional<std::int64_t> since_attempt_ms;
  bool force;
  bool auth_failed;
  std::optional<Json> value;  // replaces the plain value (grok's periodEnd)
  bool starts;
};

// Many rows come in pairs one millisecond apart, to pin down which side of a limit starts. A value
// ages out strictly after the period: 900000 ms holds, 900001 starts. A retry wait ends on the
// limit itself: after one grok failure 119999 holds and 120000 starts. With failures on record the
// retry wait decides, even for a value 5000000 ms old.
std::vector<DueCase> due_cases() {
  const Json plain = Json{{"ok", true}};
  return {
      {"never attempted, no value", kGrok, false, 0, 0, std::nullopt, false, false, {}, true},
      {"no value but attempted, no failure", kGrok, false, 0, 0, 1, false, false, {}, true},
      {"fresh value", kGrok, true, 1000, 0, 1000, false, false, {}, false},
      {"age equal to the period", kGrok, true, 900000, 0, 900000, false, false, {}, false},
      {"age past the period", kGrok, true, 900001, 0, 5, false, false, {}, true},
      // Failures: the retry list, then the period.
      {"grok fails 1 early", kGrok, false, 0, 1, 119999, false, false, {}, false},
      {"grok fails 1 on time", kGrok, false, 0, 1, 120000, false, false, {}, true},
      {"grok fails 2 early", kGrok, false, 0, 2, 299999, false, false, {}, false},
      {"grok fails 2 on time", kGrok, false, 0, 2, 300000, false, false, {}, true},
      {"grok fails 3 waits the period", kGrok, false, 0, 3, 899999, false, false, {}, false},
      {"grok fails 3 after the period", kGrok, false, 0, 3, 900000, false, false, {}, true},
      {"fails 2 long after the last success",
       kGrok,
       true,
       5'000'000,
       2,
       200000,
       false,
       false,
       {},
       false},
      {"manus fails 1", kManus, false, 0, 1, 60000, false, false, {}, true},
      {"manus fails 1 early", kManus, false, 0, 1, 59999, false, false, {}, false},
      {"manus fails 2", kManus, false, 0, 2, 119999, false, false, {}, false},
      {"manus fails 3 waits its period", kManus, false, 0, 3, 269999, false, false, {}, false},
      {"manus fails 3 after its period", kManus, false, 0, 3, 270000, false, false, {}, true},
      {"keyed fails 2", kOpenRouter, false, 0, 2, 300000, false, false, {}, true},
      {"copilot fails 3", kCopilot, false, 0, 3, 899999, false, false, {}, false},
      {"jetbrains fails 1", kJetBrains, true, 60001, 1, 60000, false, false, {}, true},
      {"jetbrains fails 4", kJetBrains, true, 60001, 4, 59999, false, false, {}, false},
      // Kiro has one delay: the period from the second failure on.
      {"kiro fails 1", kKiro, false, 0, 1, 300000, false, false, {}, true},
      {"kiro fails 2 early", kKiro, false, 0, 2, 899999, false, false, {}, false},
      {"kiro fails 2 after the period", kKiro, false, 0, 2, 900000, false, false, {}, true},
      // The clock went back.
      {"clock back more than a minute", kGrok, true, -60001, 0, 1, false, false, {}, true},
      {"clock back a minute", kGrok, true, -60000, 0, 1, false, false, {}, false},
      {"clock back, still backing off", kCopilot, true, -120000, 1, 1000, false, false, {}, false},
      // Grok's stored period end.
      {"grok period end reached", kGrok, true, 1000, 0, 1000, false, false,
       Json{{"periodEnd", kNow / 1000}}, true},
      {"grok period end ahead", kGrok, true, 1000, 0, 1000, false, false,
       Json{{"periodEnd", kNow / 1000 + 1}}, false},
      {"grok period end as a float", kGrok, true, 1000, 0, 1000, false, false,
       Json{{"periodEnd", static_cast<double>(kNow / 1000) - 0.5}}, false},
      {"grok period end beyond i64", kGrok, true, 1000, 0, 1000, false, false,
       Json{{"periodEnd", std::numeric_limits<std::uint64_t>::max()}}, false},
      {"period end counts for grok only", kKiro, true, 1000, 0, 1000, false, false,
       Json{{"periodEnd", kNow / 1000}}, false},
      {"grok period end, value a list", kGrok, true, 1000, 0, 1000, false, false, Json::array({1}),
       false},
      // Sign-in failures wait for a forced read.
      {"authFailed", kKiro, true, 5'000'000, 1, std::nullopt, false, true, {}, false},
      {"authFailed with force", kKiro, true, 5'000'000, 1, 10, true, true, {}, true},
      {"force on a fresh value", kCopilot, true, 10, 0, 10, true, false, {}, true},
      {"force while backing off", kCopilot, false, 0, 2, 10, true, false, {}, true},
  };
}

// force must be down after the call even when the read is refused, and last_attempt may move only
// when one starts. A refused call that stamped the time would push the next retry back whenever it
// was asked.
TEST(SlotDueRule, Table) {
  for (const DueCase& c : due_cases()) {
    SCOPED_TRACE(c.name);
    SlotData slot;
    if (c.has_value) {
      slot.value = c.value.value_or(Json{{"ok", true}});
      // A negative age puts ok_at ahead of kNow, as after the clock was set back: -60001 gives a
      // success 60001 ms in the future, which starts a read, while 60000 ms is still put up with.
      slot.ok_at = kNow - c.success_age_ms;
    }
    slot.fails = c.fails;
    if (c.since_attempt_ms)
      slot.last_attempt = kT0 - std::chrono::milliseconds(*c.since_attempt_ms);
    slot.force = c.force;
    slot.auth_failed = c.auth_failed;
    const auto before = slot.last_attempt;

    EXPECT_EQ(take_slot_start(slot, SOURCES[c.source], kNow, kT0), c.starts);
    EXPECT_FALSE(slot.force) << "force is consumed whatever follows";
    if (c.starts) {
      EXPECT_EQ(slot.last_attempt, kT0);
    } else {
      EXPECT_EQ(slot.last_attempt, before);
    }
  }
}

// The failure count picks from the source's retry list, counting from one, and past the end of the
// list the period applies. Grok's list is 120000 and 300000, so a third failure waits 900000;
// Kiro's has one entry, so its second failure already does. Zero failures mean no wait.
TEST(SlotDueRule, RetryWaits) {
  EXPECT_EQ(retry_wait_ms(SOURCES[kGrok], 0), 0);
  EXPECT_EQ(retry_wait_ms(SOURCES[kGrok], 1), 120000);
  EXPECT_EQ(retry_wait_ms(SOURCES[kGrok], 2), 300000);
  EXPECT_EQ(retry_wait_ms(SOURCES[kGrok], 3), 900000);
  EXPECT_EQ(retry_wait_ms(SOURCES[kKiro], 2), 900000);
  EXPECT_EQ(retry_wait_ms(SOURCES[kJetBrains], 7), 60000);
  EXPECT_EQ(retry_wait_ms(SOURCES[kManus], 3), 270000);
}

// Resetting a slot wipes the value, the error, the failure count and the flags but keeps ok_at,
// and hands back the outcome it was given.
TEST(SourceSlot, ClearKeepsTheSuccessTime) {
  SourceSlots slots;
  {
    auto held = slots[kKiro].lock();
    // Each field starts with something other than its default, so one that the reset forgets shows
    // up in the comparison below.
    held.slot = SlotData{"boom", kT0, 1'700'000'000'000, Json{{"a", 1}}, 3, true, true};
  }
  SourceOutcome shown{std::nullopt, "Kiro CLI is not installed"};
  EXPECT_EQ(reset_source_slot(slots, kKiro, shown), shown);
  SlotData expected;
  expected.ok_at = 1'700'000'000'000;
  EXPECT_EQ(slots[kKiro].copy(), expected);
}

// Runs one slot task to its end, as the cycle would start it.
void run_task(EngineFixture& fx, std::size_t s, std::optional<std::string> key = {}) {
  // The caller raises running and the task lowers it. The task is detached, so this flag is what
  // tells the test that it has ended.
  fx.state().runs[s].running = true;
  rt::spawn_detached(fx.engine().runtime.executor(), refresh_source_task(fx.engine(), s, key));
  ASSERT_TRUE(fx.drive_until([&] { return !fx.state().runs[s].running; }, 60s));
}

// A good answer clears error, fails and auth_failed together. force stays up: take_slot_start is
// what consumes it, and a force raised while a read is under way has to survive for the next one.
TEST(RefreshSourceTask, SuccessClearsTheFailureButNotTheForce) {
  EngineFixture fx;
  {
    auto held = fx.state().slots[kCopilot].lock();
    held.slot.error = "copilot: timed out";
    held.slot.fails = 3;
    held.slot.auth_failed = true;
    held.slot.force = true;
  }
  fx.reader(kCopilot).answer(Json{{"used", 5}});
  run_task(fx, kCopilot, "k-1");
  const SlotData slot = fx.state().slots[kCopilot].copy();
  EXPECT_EQ(slot.value, (Json{{"used", 5}}));
  EXPECT_EQ(slot.ok_at, fx.clock().unix_millis());
  EXPECT_FALSE(slot.error);
  EXPECT_EQ(slot.fails, 0u);
  EXPECT_FALSE(slot.auth_failed);
  EXPECT_TRUE(slot.force);
  EXPECT_EQ(fx.reader(kCopilot).keys.at(0), "k-1");
  EXPECT_EQ(fx.state().runs[kCopilot].take_outcome(), SourceOutcome{});
}

// A sign-in failure is told by its text and sets auth_failed for both sources, yet of the two Grok
// alone loses its stored value. ok_at stays at 5 even when the value is dropped.
TEST(RefreshSourceTask, SignInFailureDropsOnlyGroksValue) {
  for (const std::size_t s : {kGrok, kKiro}) {
    SCOPED_TRACE(SOURCES[s].id);
    EngineFixture fx;
    {
      auto held = fx.state().slots[s].lock();
      held.slot.value = Json{{"left", 3}};
      held.slot.ok_at = 5;
    }
    fx.reader(s).fail(std::string(SOURCES[s].id) + ": not logged in");
    run_task(fx, s);
    const SlotData slot = fx.state().slots[s].copy();
    EXPECT_TRUE(slot.auth_failed);
    EXPECT_EQ(slot.fails, 1u);
    EXPECT_EQ(slot.ok_at, 5);
    EXPECT_EQ(slot.value.has_value(), s != kGrok);
  }
}

TEST(RefreshSourceTask, OtherFailuresKeepValueAndAuth) {
  EngineFixture fx;
  {
    auto held = fx.state().slots[kCopilot].lock();
    held.slot.value = Json{{"left", 3}};
  }
  fx.reader(kCopilot).fail("copilot: timed out");
  run_task(fx, kCopilot);
  const SlotData slot = fx.state().slots[kCopilot].copy();
  EXPECT_FALSE(slot.auth_failed);
  EXPECT_EQ(slot.error, "copilot: timed out");
  EXPECT_TRUE(slot.value);
}

// Five runs, four of them failing. The success in the fourth run resets the count, which is why
// the logged numbers go 1, 2, 3, 1 rather than up to 4.
TEST(RefreshSourceTask, GrokFailuresAreLoggedCountedAndFiled) {
  EngineFixture fx;
  fx.reader(kGrok).fail("grok: exited with code 3");
  for (int i = 0; i < 3; ++i) run_task(fx, kGrok);
  fx.reader(kGrok).answer(Json{{"ok", 1}});
  run_task(fx, kGrok);
  EXPECT_EQ(fx.state().slots[kGrok].copy().fails, 0u);
  fx.reader(kGrok).fail("grok: exited with code 3");
  run_task(fx, kGrok);

  std::vector<std::string> grok_lines;
  for (const auto& line : fx.poll_lines()) {
    if (line.starts_with("grok=err")) grok_lines.push_back(line);
  }
  EXPECT_EQ(grok_lines, (std::vector<std::string>{
                            "grok=err fails=1 grok: exited with code 3",
                            "grok=err fails=2 grok: exited with code 3",
                            "grok=err fails=3 grok: exited with code 3",
                            "grok=err fails=1 grok: exited with code 3",
                        }));
  EXPECT_EQ(fx.notes().size(), 4u);
  EXPECT_EQ(fx.notes().at(0), "grok-read|grok: exited with code 3");
}

// A note is filed when the error says the answer was unexpected and the source is number 5 to 13.
// OpenRouter files nothing for a timeout, and manus, number 0, files nothing even for an
// unexpected answer. The failure is counted in each case, filed or not.
TEST(RefreshSourceTask, FilesOnlyUnexpectedAnswersOfSources5To13) {
  struct Case {
    std::size_t source;
    std::string error;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {kOpenRouter,
       "openrouter: unexpected answer, fields a,b",
       {"openrouter-read|openrouter: unexpected answer, fields a,b"}},
      {kOpenRouter, "openrouter: timed out", {}},
      {kKiro,
       "kiro: unexpected answer, fields none",
       {"kiro-read|kiro: unexpected answer, fields none"}},
      {kManus, "manus: unexpected answer, fields x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EngineFixture fx;
    fx.reader(c.source).fail(c.error);
    run_task(fx, c.source);
    EXPECT_EQ(fx.notes(), c.notes);
    EXPECT_EQ(fx.state().slots[c.source].copy().fails, 1u);
  }
}

// An exception from the reader has to end up as an ordinary failure. If it escaped before running
// was lowered, the source would look busy from then on and run_task would not see the end.
TEST(RefreshSourceTask, ThrowingReaderStillClearsRunning) {
  EngineFixture fx;
  fx.reader(kJetBrains).throws = true;
  run_task(fx, kJetBrains);
  EXPECT_FALSE(fx.state().runs[kJetBrains].running);
  const SlotData slot = fx.state().slots[kJetBrains].copy();
  ASSERT_TRUE(slot.error);
  EXPECT_NE(slot.error->find("reader blew up"), std::string::npos);
  EXPECT_EQ(slot.fails, 1u);
}

TEST(RefreshSourceTask, CommandLineReadsTakeTurns) {
  EngineFixture fx;
  std::atomic<int> cli_now{0};
  std::atomic<int> cli_most{0};
  std::atomic<int> all_now{0};
  std::atomic<int> all_most{0};
  auto counted = [&](Engine& e, ReadRequest req) -> asio::awaitable<Result<Json>> {
    const bool cli = SOURCES[req.source].cli;
    const int n = ++all_now;
    all_most = std::max(all_most.load(), n);
    if (cli) {
      const int m = ++cli_now;
      cli_most = std::max(cli_most.load(), m);
    }
    // The counters stay raised across this wait. Without a suspension here a read could finish
    // before the next began, and the peaks would show no overlap.
    co_await engine_sleep(e, 5s);
    if (cli) --cli_now;
    --all_now;
    co_return Json{{"ok", true}};
  };
  for (const std::size_t s : {kGrok, kKiro, kOpenRouter}) {
    // The coroutine reaches its captures through the stored closure, so this copy must stay in
    // place until the read ends.
    fx.engine().readers[s] = counted;
    fx.state().runs[s].running = true;
    rt::spawn_detached(fx.engine().runtime.executor(), refresh_source_task(fx.engine(), s, {}));
  }
  ASSERT_TRUE(fx.drive_until([&] {
    return !fx.state().runs[kGrok].running && !fx.state().runs[kKiro].running &&
           !fx.state().runs[kOpenRouter].running;
  }));
  EXPECT_EQ(cli_most.load(), 1);  // grok and kiro one after the other
  EXPECT_EQ(all_most.load(), 2);  // openrouter takes no permit
  EXPECT_EQ(fx.state().cli_semaphore.available(), 1u);
}

}  // namespace
}  // namespace aviary::engine
