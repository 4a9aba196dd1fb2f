#include <gtest/gtest.h>

#include <sys/wait.h>

#include "platform/data_folder.h"
#include "util/json_read.h"
#include "wake/schedule.h"
#include "wake/starter_fixture.h"

namespace aviary::wake {
namespace {

using testing::berlin_ms;
using testing::StarterHome;

class Scheduler : public StarterHome {
 protected:
  void SetUp() override {
    StarterHome::SetUp();
    readings();
    schedule(R"("targets":["claudeCode","codex"])");
  }
  void schedule(const std::string& members) {
    data("settings.json", R"({"autoStart":{"on":true,"time":"07:00",)" + members + "}}");
  }
  std::string status() {
    return autostart_state_reply(platform::read_settings(app.data_dir), state(), {},
                                 clock.unix_millis());
  }
  std::optional<std::int64_t> status_next() {
    const auto v = json::parse(status()).value().at("next");
    if (v.is_null()) return std::nullopt;
    return v.get<std::int64_t>();
  }
};

TEST_F(Scheduler, RetriesOnlyTheFailedTargetsThirtyMinutesApart) {
  home.put("fake-claude-wake", "limit");
  home.put("fake-codex-wake", "ok");
  at(2025, 7, 14, 7, 0, 20);
  ASSERT_TRUE(pass());
  auto s = state();
  ASSERT_TRUE(s.daily);
  EXPECT_EQ(s.daily->date, "2025-07-14");
  EXPECT_EQ(s.daily->count, 1u);
  EXPECT_EQ(s.daily->retry, std::vector<StartTarget>{StartTarget::claude_code});
  EXPECT_TRUE(s.last && s.last->retry && !s.last->counted);
  EXPECT_EQ(s.last_run_date, "");
  EXPECT_EQ(events.named("autostart").size(), 1u);
  EXPECT_EQ(events.named("autostart")[0].payload, "null");
  EXPECT_NE(home.poll_log().find("autostart slot=daily:2025-07-14:0 results=["), std::string::npos);
  const std::int64_t failed_at = s.daily->last_ms;
  EXPECT_EQ(*status_next(), failed_at + kRetryGapMs);

  clock.set_unix_millis(failed_at + kRetryGapMs - 1);
  EXPECT_FALSE(pass());
  home.put("fake-claude-wake", "ok");
  const auto codex_runs = home.runs("codex").size();
  clock.set_unix_millis(failed_at + kRetryGapMs);
  EXPECT_EQ(*status_next(), clock.unix_millis());
  ASSERT_TRUE(pass());
  EXPECT_EQ(home.runs("codex").size(), codex_runs);  // only claudeCode ran again
  s = state();
  EXPECT_EQ(s.last_run_date, "2025-07-14");
  EXPECT_FALSE(s.daily);
  EXPECT_EQ(s.last_start_ms, clock.unix_millis());
  EXPECT_TRUE(s.last->counted);
  EXPECT_NE(home.poll_log().find("autostart slot=daily:2025-07-14:1 "), std::string::npos);
  EXPECT_FALSE(pass());
}

TEST_F(Scheduler, EveryTargetNotReadyEndsTheSlotAtOnce) {
  find_tools(false);
  at(2025, 7, 14, 7, 0, 20);
  ASSERT_TRUE(pass());
  const auto s = state();
  ASSERT_TRUE(s.daily);
  EXPECT_EQ(s.daily->count, 3u);
  EXPECT_FALSE(s.last->retry);
  clock.set_unix_millis(clock.unix_millis() + 2 * kRetryGapMs);
  EXPECT_FALSE(pass());
  EXPECT_EQ(*status_next(), berlin_ms(2025, 7, 15, 7, 0));
}

TEST_F(Scheduler, ThreeFailedAttemptsAtMost) {
  home.put("fake-claude-wake", "high-code");
  home.put("fake-codex-wake", "high-code");
  at(2025, 7, 14, 7, 0, 20);
  for (std::uint32_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(pass()) << n;
    EXPECT_EQ(state().daily->count, n + 1);
    EXPECT_TRUE(state().daily->retry.empty());  // every target failed: all run again
    clock.set_unix_millis(clock.unix_millis() + kRetryGapMs);
  }
  EXPECT_FALSE(pass());
  EXPECT_TRUE(reports.empty());  // failed runs of the scheduler are not reported
}

// The status reply's next start is now exactly when a pass runs the slot.
TEST_F(Scheduler, StatusAndPassAgreeAtTheWindowEdges) {
  struct Case {
    const char* time;
    int y;
    unsigned mo, d, h, mi, s;
    bool runs;
  };
  const Case cases[] = {
      {"07:00", 2025, 7, 14, 6, 59, 59, false},
      {"07:00", 2025, 7, 14, 7, 0, 0, true},
      {"07:00", 2025, 7, 14, 10, 0, 0, true},
      {"07:00", 2025, 7, 14, 10, 0, 59, true},
      {"07:00", 2025, 7, 14, 10, 1, 0, false},
      {"23:30", 2025, 7, 15, 1, 10, 0, true},
      {"23:30", 2025, 7, 15, 2, 31, 0, false},
      // The window counts wall-clock minutes: on the spring-forward day 02:30 does not exist,
      // and the window opens with the first minute after the gap.
      {"02:30", 2026, 3, 29, 1, 59, 0, false},
      {"02:30", 2026, 3, 29, 3, 0, 0, true},
      {"02:30", 2026, 10, 25, 2, 30, 0, true},
  };
  find_tools(false);  // nothing to run: the passes stay quick
  for (const auto& c : cases) {
    std::filesystem::remove_all(app.data_dir);
    schedule(std::string(R"("targets":["codex"],"time":")") + c.time + "\"");
    at(c.y, c.mo, c.d, c.h, c.mi, c.s);
    const auto next = status_next();
    ASSERT_TRUE(next);
    const bool due = *next == clock.unix_millis();
    EXPECT_EQ(due, c.runs) << c.time << " " << c.h << ":" << c.mi << ":" << c.s;
    EXPECT_EQ(pass(), due) << c.time << " " << c.h << ":" << c.mi << ":" << c.s;
  }
}

TEST_F(Scheduler, RepeatRunsAfterTheIntervalWithTheLastStartAsBase) {
  schedule(R"("targets":["codex"],"repeat":true,"interval":"5:01")");
  home.put("fake-codex-wake", "ok");
  at(2025, 7, 14, 7, 0, 40);
  ASSERT_TRUE(pass());
  const std::int64_t first = state().last_start_ms;
  clock.set_unix_millis(first + 301 * kMinuteMs - 1);
  EXPECT_FALSE(pass());
  EXPECT_EQ(*status_next(), first + 301 * kMinuteMs);
  clock.set_unix_millis(first + 301 * kMinuteMs);
  ASSERT_TRUE(pass());
  EXPECT_NE(home.poll_log().find("autostart slot=repeat:" + std::to_string(first) + ":0 "),
            std::string::npos);
  EXPECT_EQ(state().last_start_ms, clock.unix_millis());
}

TEST_F(Scheduler, AClaimOfADeadProcessIsVoidALiveOneHolds) {
  find_tools(false);
  at(2025, 7, 14, 8, 0);
  const std::string claim = R"({"at":)" + std::to_string(clock.unix_millis() - 60'000) +
                            R"(,"slot":"daily:2025-07-14:0","pid":)";
  data("autostart-slot.json", claim + std::to_string(::getpid()) + "}");
  EXPECT_FALSE(pass());  // another run of this slot is under way
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  data("autostart-slot.json", claim + std::to_string(gone) + "}");
  EXPECT_TRUE(pass());  // the run that held it died with its process
}

TEST_F(Scheduler, AFailedStateWriteIsReportedAndTheSlotComesBackLater) {
  find_tools(false);
  at(2025, 7, 14, 7, 0, 20);
  std::filesystem::create_directories(
      app.data_dir / ("autostart-state.json." + std::to_string(::getpid()) + ".tmp"));
  ASSERT_TRUE(pass());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "autostart-state");
  EXPECT_EQ(events.named("autostart").size(), 1u);
  clock.set_unix_millis(clock.unix_millis() + 20'000);
  EXPECT_FALSE(pass());  // still claimed by this live process
  std::filesystem::remove(app.data_dir /
                          ("autostart-state.json." + std::to_string(::getpid()) + ".tmp"));
  clock.set_unix_millis(clock.unix_millis() + kClaimLifetimeMs);
  EXPECT_TRUE(pass());
  EXPECT_EQ(state().daily->count, 3u);
}

TEST_F(Scheduler, RemindsOncePerWindowWhenAntigravityIsInstalled) {
  schedule(R"("targets":["antigravityClaude"])");
  at(2025, 7, 14, 7, 30);
  find_tools(false);
  EXPECT_FALSE(pass());
  EXPECT_TRUE(events.named("autostart-remind").empty());
  find_tools(true);
  EXPECT_FALSE(pass());  // reminded, never run
  ASSERT_EQ(events.named("autostart-remind").size(), 1u);
  EXPECT_EQ(events.named("autostart-remind")[0].payload, R"({"time":"07:00"})");
  EXPECT_EQ(state().last_remind_date, "2025-07-14");
  EXPECT_EQ(home.run_count(), 0u);
  clock.set_unix_millis(clock.unix_millis() + 60'000);
  EXPECT_FALSE(pass());
  EXPECT_EQ(events.named("autostart-remind").size(), 1u);
  EXPECT_NE(home.poll_log().find("autostart remind antigravity"), std::string::npos);
}

TEST_F(Scheduler, DemoModeTouchesNothing) {
  engine.demo_mode = true;
  at(2025, 7, 14, 7, 0, 20);
  EXPECT_FALSE(pass());
  EXPECT_FALSE(std::filesystem::exists(app.data_dir / "autostart-slot.json"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir / "autostart-state.json"));
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Scheduler, TheFirstPassComesTwentySecondsAfterStartUp) {
  find_tools(false);
  at(2025, 7, 14, 7, 0, 20);
  asio::io_context io;
  asio::co_spawn(io, autostart_task(app, env), asio::detached);
  const auto started = std::chrono::steady_clock::now();
  const auto slot = app.data_dir / "autostart-slot.json";
  ASSERT_TRUE(testing::eventually(
      [&] {
        io.run_for(std::chrono::milliseconds(50));
        return std::filesystem::exists(slot);
      },
      std::chrono::seconds(60)));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_LT(waited, std::chrono::seconds(40));
}

}  // namespace
}  // namespace aviary::wake
