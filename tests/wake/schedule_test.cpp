/*
 * Checks the time arithmetic that decides when an automatic start is due, on fixed Berlin clock
 * readings and without running any tool. A daily time opens a window that carries the date of the
 * day it opened on; from that window and the recorded state come the daily slot, its retries and
 * the repeat chain between two daily starts. The slot functions only propose a key, the targets
 * and a due time, which may lie in the future, so a caller still has to compare that time with
 * now.
 */
#include "wake/schedule.h"

#include <gtest/gtest.h>

#include "wake/autostart_files.h"
#include "wake/berlin.h"

namespace aviary::wake {
namespace {

using testing::Berlin;
using testing::berlin;
using testing::berlin_ms;

TEST(ParseHhMm, AcceptsOnlyOneOrTwoHourDigitsAndTwoMinuteDigits) {
  struct Case {
    const char* text;
    std::optional<HourMinute> want;
  };
  // Blanks around the text are trimmed, but one inside it is refused, as are a sign, a third hour
  // digit, seconds and digits outside ASCII.
  const Case cases[] = {
      {"7:05", HourMinute{7, 5}}, {" 07:05\t", HourMinute{7, 5}}, {"23:59", HourMinute{23, 59}},
      {"0:00", HourMinute{0, 0}}, {"24:00", std::nullopt},        {"07:60", std::nullopt},
      {"7:5", std::nullopt},      {"007:00", std::nullopt},       {"7:05:00", std::nullopt},
      {"+7:05", std::nullopt},    {"07 :05", std::nullopt},       {":", std::nullopt},
      {"", std::nullopt},         {"7h05", std::nullopt},         {"\xd9\xa7:05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hh_mm(c.text), c.want) << c.text;
}

TEST(FormatDate, PadsYearMonthAndDay) {
  EXPECT_EQ(format_date({2025, 7, 4}), "2025-07-04");
  EXPECT_EQ(format_date({987, 12, 31}), "0987-12-31");
}

TEST_F(Berlin, DailyWindowEdgesAndNames) {
  struct Case {
    const char* time;
    LocalNow now;
    std::optional<std::string> window;
  };
  // The window lasts 180 minutes with both end minutes included, and seconds are ignored: 07:00
  // still holds at 10:00:59 and is over at 10:01. For 21:00 the last minute is 00:00 of the next
  // day, while 20:59 has already ended by then. After midnight the name stays that of the opening
  // day, even across a year. An unreadable time behaves as 07:00.
  const Case cases[] = {
      {"07:00", berlin(2025, 7, 14, 6, 59, 59), std::nullopt},
      {"07:00", berlin(2025, 7, 14, 7, 0), "2025-07-14"},
      {"07:00", berlin(2025, 7, 14, 10, 0), "2025-07-14"},
      {"07:00", berlin(2025, 7, 14, 10, 0, 59), "2025-07-14"},
      {"07:00", berlin(2025, 7, 14, 10, 1), std::nullopt},
      {"garbage", berlin(2025, 7, 14, 7, 0), "2025-07-14"},
      {"23:30", berlin(2025, 7, 14, 23, 30), "2025-07-14"},
      {"23:30", berlin(2025, 7, 15, 1, 10), "2025-07-14"},
      {"23:30", berlin(2025, 7, 15, 2, 30), "2025-07-14"},
      {"23:30", berlin(2025, 7, 15, 2, 31), std::nullopt},
      {"21:00", berlin(2025, 7, 15, 0, 0), "2025-07-14"},
      {"21:00", berlin(2025, 7, 15, 0, 1), std::nullopt},
      {"20:59", berlin(2025, 7, 15, 0, 0), std::nullopt},
      {"22:00", berlin(2025, 1, 1, 0, 30), "2024-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autostart_local_text(c.time, c.now), c.window)
        << c.time << " at " << c.now.local.hour << ":" << c.now.local.minute;
  }
}

TEST_F(Berlin, DailyDueOncePerWindow) {
  const auto in = berlin(2025, 7, 14, 8, 0);
  // An empty last run date means that no run is recorded. Inside the window a start is due unless
  // that date equals the window's name.
  EXPECT_TRUE(daily_due("07:00", "", "2025-07-14", in));
  EXPECT_TRUE(daily_due("07:00", "2025-07-13", "2025-07-14", in));
  EXPECT_FALSE(daily_due("07:00", "2025-07-14", "2025-07-14", in));
  EXPECT_FALSE(daily_due("07:00", "2025-07-13", "2025-07-14", berlin(2025, 7, 14, 10, 1)));
  // After midnight the window carries the day before's name.
  EXPECT_FALSE(daily_due("23:30", "2025-07-14", "2025-07-15", berlin(2025, 7, 15, 1, 0)));
}

TEST_F(Berlin, DaylightSavingChangesResolveLaterAndEarlier) {
  // 29 March 2026: 02:00 jumps to 03:00, so 02:30 starts when the clock shows 03:00 (01:00 UTC).
  EXPECT_EQ(next_run_time({2026, 3, 29}, 2, 30),
            timeutil::parse_rfc3339("2026-03-29T01:00:00Z").value());
  // 25 October 2026: 02:30 comes twice; the first is 00:30 UTC.
  EXPECT_EQ(next_run_time({2026, 10, 25}, 2, 30),
            timeutil::parse_rfc3339("2026-10-25T00:30:00Z").value());
}

TEST_F(Berlin, DailyStartsAroundNow) {
  // The fields are the current, the next and the previous start. At 06:59 on the 14th the current
  // one is still 07:00 on the 13th; at exactly 07:00 it moves on to the 14th.
  const auto before = next_autostart_due("07:00", berlin(2025, 7, 14, 6, 59));
  EXPECT_EQ(before, (DailyStarts{berlin_ms(2025, 7, 13, 7, 0), berlin_ms(2025, 7, 14, 7, 0),
                                 berlin_ms(2025, 7, 12, 7, 0)}));
  const auto exact = next_autostart_due("07:00", local_now(berlin_ms(2025, 7, 14, 7, 0)));
  EXPECT_EQ(exact.current, berlin_ms(2025, 7, 14, 7, 0));
  // "7:5" is not a valid time, so 07:00 is used, and at 06:00 on 1 January the current start lies
  // in the old year.
  EXPECT_EQ(next_autostart_due("7:5", berlin(2025, 1, 1, 6, 0)).current,
            berlin_ms(2024, 12, 31, 7, 0));
}

AutoStartSettings daily_settings(std::string time = "07:00") {
  AutoStartSettings s;
  s.on = true;
  s.time = std::move(time);
  s.run_targets = {StartTarget::claude_code, StartTarget::codex};
  return s;
}

TEST_F(Berlin, DailySlotKeysAttemptsAndRetryGap) {
  const auto s = daily_settings();
  AutoStartState state;
  auto first = daily_slot(s, state, berlin(2025, 7, 14, 7, 0, 20));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "daily:2025-07-14:0");
  EXPECT_EQ(first->targets, s.run_targets);

  // After a failed first attempt, only the failed target, not before 30 minutes have passed.
  const std::int64_t failed_at = berlin_ms(2025, 7, 14, 7, 2);
  // One failed attempt at 07:02 with only Claude left to retry. The count becomes the last part of
  // the key, and the next attempt is due at 07:32.
  state.daily = DailyAttempts{"2025-07-14", 1, failed_at, {StartTarget::claude_code}, {}};
  const auto early = daily_slot(s, state, local_now(failed_at + kRetryGapMs - 1));
  ASSERT_TRUE(early);
  // Not run yet: its time lies after now.
  EXPECT_EQ(early->due_ms, failed_at + kRetryGapMs);
  const auto retry = daily_slot(s, state, local_now(failed_at + kRetryGapMs));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->key, "daily:2025-07-14:1");
  EXPECT_EQ(retry->targets, std::vector<StartTarget>{StartTarget::claude_code});
  EXPECT_EQ(retry->due_ms, failed_at + kRetryGapMs);

  // Three attempts use up the day, even though the retry gap has passed.
  state.daily->count = 3;
  EXPECT_FALSE(daily_slot(s, state, local_now(failed_at + kRetryGapMs)));
  // A record of another day is a new day's first attempt.
  EXPECT_EQ(daily_slot(s, state, berlin(2025, 7, 15, 7, 0))->key, "daily:2025-07-15:0");

  state = {};
  // The attempts were cleared above, so the recorded run date alone is what blocks the slot here.
  state.last_run_date = "2025-07-14";
  EXPECT_FALSE(daily_slot(s, state, berlin(2025, 7, 14, 8, 0)));
  EXPECT_FALSE(daily_slot(AutoStartSettings{}, AutoStartState{}, berlin(2025, 7, 14, 8, 0)));
}

TEST_F(Berlin, RepeatChainNeverOverrunsTheNextDailyStart) {
  auto s = daily_settings();
  s.repeat = true;
  s.interval_minutes = 301;
  AutoStartState state;
  state.last_run_date = "2025-07-14";
  std::int64_t last = berlin_ms(2025, 7, 14, 7, 0, 40);
  const std::int64_t interval = 301 * kMinuteMs;
  std::vector<std::int64_t> starts;
  // The loop should end through the break; eight rounds are just an upper bound, and the count of
  // starts below shows where the chain stopped.
  for (int i = 0; i < 8; ++i) {
    state.last_start_ms = last;
    const auto slot = repeat_slot(s, state, local_now(last + 1000));
    if (!slot) break;
    EXPECT_EQ(slot->base, last);
    EXPECT_EQ(slot->key, "repeat:" + std::to_string(last) + ":0");
    ASSERT_EQ(slot->due_ms, last + interval);
    // A repeat is allowed only if a full interval still fits between it and the next daily start.
    // The third start, at 22:05:00, plus 5:01 gives 03:06:00 and fits. A fourth at 03:06:40 would
    // reach 08:07:40, past 07:00, so no slot is given.
    EXPECT_LE(slot->due_ms + interval, berlin_ms(2025, 7, 15, 7, 0));
    starts.push_back(slot->due_ms);
    last = slot->due_ms + 40'000;  // the run takes 40 s
  }
  // 12:01:40, about 17:03 and 22:04; a start at about 03:05 would pass the next 07:00.
  EXPECT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts.front(), berlin_ms(2025, 7, 14, 12, 1, 40));
}

TEST_F(Berlin, RepeatIsOnlyContinuedAfterTheDailyHoldOff) {
  auto s = daily_settings();
  s.repeat = true;
  AutoStartState state;
  state.last_start_ms = berlin_ms(2025, 7, 13, 22, 4);
  // The daily start of the 14th was missed, and the chain waits until its window is over: nothing
  // at 10:01:00, a slot one second later. Its base is then the missed 07:00 and not the last real
  // start.
  EXPECT_FALSE(repeat_slot(s, state, berlin(2025, 7, 14, 10, 1, 0)));
  const auto slot = repeat_slot(s, state, berlin(2025, 7, 14, 10, 1, 1));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->base, berlin_ms(2025, 7, 14, 7, 0));
  // This last start lies before 07:00 on the 13th, so a whole daily period passed without one and
  // there is no chain to continue.
  state.last_start_ms = berlin_ms(2025, 7, 12, 22, 4);
  EXPECT_FALSE(repeat_slot(s, state, berlin(2025, 7, 14, 10, 2)));
}

TEST(SelectRunTargets, RetriesOnlyWhatFailedAndIsStillConfigured) {
  AutoStartSettings s;
  s.run_targets = {StartTarget::claude_code, StartTarget::codex};
  s.account_targets = {{"claude-2", StartTarget::claude_code}, {"codex-3", StartTarget::codex}};
  // Two empty retry lists mean that everything configured runs.
  EXPECT_EQ(select_run_targets(s, {}, {}), std::make_pair(s.run_targets, s.account_targets));
  // As soon as one list has an entry, the other being empty means none of that kind, so no account
  // runs here. antigravity_claude is left out because it is not among the configured targets, and
  // codex-4 below for the same reason.
  const auto codex =
      select_run_targets(s, {StartTarget::codex, StartTarget::antigravity_claude}, {});
  EXPECT_EQ(codex.first, std::vector<StartTarget>{StartTarget::codex});
  EXPECT_TRUE(codex.second.empty());
  const auto account = select_run_targets(s, {}, {"claude-2", "codex-4"});
  EXPECT_TRUE(account.first.empty());
  EXPECT_EQ(account.second, (std::vector<AccountTarget>{{"claude-2", StartTarget::claude_code}}));
}

}  // namespace
}  // namespace aviary::wake
