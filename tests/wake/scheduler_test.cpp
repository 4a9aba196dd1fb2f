#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "platform/data_folder.h"
#include "support/procs.h"
#include "support/scratch.h"
#include "util/finally.h"
#include "util/json_read.h"
#include "wake/run_groups.h"
#include "wake/schedule.h"
#include "wake/slot_file.h"
#include "wake/starter_fixture.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;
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
                                 clock.unix_millis(), read_slot_file(app.data_dir).done);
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
    restart();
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

// A file that cannot be written costs neither the morning's start nor a second run: the claim
// goes ahead, the key is not run again, and each broken file is reported once per key.
TEST_F(Scheduler, UnwritableFilesGiveOneRunAndOneReportPerKey) {
  struct Case {
    bool slot_broken;
    bool state_broken;
  };
  const Case cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slot " << c.slot_broken << " state " << c.state_broken);
    std::filesystem::remove_all(app.data_dir);
    std::filesystem::remove_all(home.home() / "wake-runs");
    readings();
    schedule(R"("targets":["claudeCode","codex","antigravityClaude"])");
    home.put("fake-claude-wake", "ok");
    home.put("fake-codex-wake", "ok");
    // A folder in the file's place, with something in it, cannot be replaced by a rename.
    if (c.slot_broken) std::filesystem::create_directories(app.data_dir / "autostart-slot.json/x");
    if (c.state_broken) {
      std::filesystem::create_directories(app.data_dir / "autostart-state.json/x");
    }
    reports.clear();
    events.clear();
    restart();
    const std::size_t log_before = home.poll_log().size();

    // The morning, a pass every 20 s from 07:00 to past the window's end.
    for (at(2025, 7, 14, 7, 0, 20); clock.unix_millis() < berlin_ms(2025, 7, 14, 10, 5);
         clock.set_unix_millis(clock.unix_millis() + 20'000)) {
      pass();
    }
    EXPECT_EQ(home.runs("claude").size(), 1u);
    EXPECT_EQ(home.runs("codex").size(), 1u);
    EXPECT_EQ(events.named("autostart").size(), 1u);
    EXPECT_EQ(events.named("autostart-remind").size(), 1u);
    const auto log = home.poll_log().substr(log_before);
    const auto lines = [&log](const std::string& part) {
      std::size_t n = 0;
      for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(lines("autostart slot=daily:2025-07-14:0 results="), 1u);
    // The daily slot's claim and the reminder's.
    EXPECT_EQ(reports_of("autostart-slot").size(), c.slot_broken ? 2u : 0u);
    EXPECT_EQ(lines(" not recorded: "), c.slot_broken ? 2u : 0u);
    // The run's record and the reminder's.
    EXPECT_EQ(reports_of("autostart-state").size(), c.state_broken ? 2u : 0u);
    if (!c.state_broken) {
      EXPECT_EQ(state().last_run_date, "2025-07-14");
    }
    // Tomorrow's start is the next, however the run was recorded.
    if (!c.slot_broken || !c.state_broken) {
      at(2025, 7, 14, 8, 0);
      EXPECT_EQ(*status_next(), berlin_ms(2025, 7, 15, 7, 0));
    }

    // A new start of the app the same morning: the slot file, where it could be written,
    // remembers the finished run however old its claim is.
    restart();
    at(2025, 7, 14, 9, 0);
    pass();
    EXPECT_EQ(home.runs("claude").size(), c.slot_broken && c.state_broken ? 2u : 1u);
  }
}

// The status reply's next start is the instant of the first pass that runs the slot, also when
// the daily time falls in the hour that the clock skips.
TEST_F(Scheduler, NextStartIsTheFirstPassThatRunsTheSlotOnASpringForwardDay) {
  struct Case {
    const char* zone;
    const char* time;
    int y;
    unsigned mo, d, h, mi;  // now
    const char* first_run;
  };
  const Case cases[] = {
      {"Europe/Berlin", "02:30", 2026, 3, 28, 12, 0, "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "02:30", 2026, 3, 29, 1, 0, "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "02:00", 2026, 3, 29, 1, 0, "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "04:15", 2026, 3, 29, 1, 0, "2026-03-29T02:15:00Z"},
      {"Europe/Berlin", "01:30", 2026, 3, 28, 12, 0, "2026-03-29T00:30:00Z"},
      {"America/New_York", "02:30", 2026, 3, 7, 12, 0, "2026-03-08T07:00:00Z"},
      {"America/New_York", "02:59", 2026, 3, 8, 1, 0, "2026-03-08T07:00:00Z"},
      {"America/New_York", "08:00", 2026, 3, 8, 1, 0, "2026-03-08T12:00:00Z"},
      {"America/New_York", "01:59", 2026, 3, 7, 12, 0, "2026-03-08T06:59:00Z"},
  };
  find_tools(false);  // nothing to run: the passes stay quick
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.time << " now " << c.mo << "-" << c.d
                                      << " " << c.h << ":" << c.mi);
    aviary::testing::EnvGuard zone("TZ", c.zone);
    ::tzset();
    std::filesystem::remove_all(app.data_dir);
    restart();
    schedule(std::string(R"("targets":["codex"],"time":")") + c.time + "\"");
    clock.set_unix_millis(timeutil::resolve_local({c.y, c.mo, c.d, c.h, c.mi, 0})->unix_ms);
    const std::int64_t first = timeutil::parse_rfc3339(c.first_run).value();
    ASSERT_EQ(status_next(), first);
    clock.set_unix_millis(first - 1);
    EXPECT_FALSE(pass());
    clock.set_unix_millis(first);
    EXPECT_TRUE(pass());
  }
  ::tzset();
}

// The app is killed with -9 while a scheduled run hangs. The tool ends with it; what the tool
// started stays in its group until the next start of the app ends it, and that start makes the
// slot up exactly once.
TEST_F(Scheduler, AKillMidRunIsMadeUpOnceAndTheOldRunsGroupIsEnded) {
  // The old app is a fork of this process, which must have no other thread to fork well: ctest
  // runs each test in a process of its own.
  if (std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()) != 1) {
    GTEST_SKIP() << "needs a process of its own";
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the killed app's orphans come to us
  schedule(R"("targets":["claudeCode"])");
  home.put("fake-claude-wake", "grandchild-hang");
  env.limits.wake = std::chrono::seconds(60);
  at(2025, 7, 14, 7, 0, 20);
  const pid_t old_app = ::fork();
  if (old_app == 0) {
    pass();
    ::_exit(0);
  }
  bool old_app_reaped = false;
  Finally gone([&] {
    if (old_app_reaped) return;
    ::kill(old_app, SIGKILL);
    ::waitpid(old_app, nullptr, 0);
  });
  testing::FakeRun hung;
  RunGroup group;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto runs = home.runs("claude");
        const auto slot = read_slot_file(app.data_dir);
        if (runs.empty() || !std::filesystem::exists(runs[0].dir / "pid") || slot.groups.empty()) {
          return false;
        }
        hung = runs[0];
        group = slot.groups[0];
        return true;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(group.pid, hung.pid);
  const int grandchild = std::atoi(aviary::testing::read_file(hung.dir / "grandchild").c_str());
  ASSERT_GT(grandchild, 0);
  ::kill(old_app, SIGKILL);
  ::waitpid(old_app, nullptr, 0);
  old_app_reaped = true;
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(hung.pid); }, 60s));
  ::waitpid(hung.pid, nullptr, 0);  // as init would, once it is ours
  EXPECT_TRUE(testing::alive(grandchild));

  restart();
  home.put("fake-claude-wake", "ok");
  end_left_wake_runs(app, env);
  EXPECT_TRUE(testing::eventually(
      [&] { return aviary::testing::alive_in_group(static_cast<int>(group.pid)).empty(); }, 60s));
  EXPECT_TRUE(read_slot_file(app.data_dir).groups.empty());
  clock.set_unix_millis(clock.unix_millis() + 20'000);
  EXPECT_TRUE(pass());
  EXPECT_EQ(home.runs("claude").size(), 2u);
  EXPECT_EQ(state().last_run_date, "2025-07-14");
  clock.set_unix_millis(clock.unix_millis() + 20'000);
  EXPECT_FALSE(pass());
  restart();
  EXPECT_FALSE(pass());
  EXPECT_EQ(home.runs("claude").size(), 2u);
  ::waitpid(grandchild, nullptr, WNOHANG);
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
