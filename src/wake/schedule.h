#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"
#include "wake/autostart_settings.h"
#include "wake/targets.h"

// Local-time rules of the auto-start schedule: time texts, daily windows, daily start instants
// and the slot rules that the scheduler and the status reply share.
namespace aviary::wake {

struct AutoStartState;
struct DailyAttempts;
struct RepeatAttempts;

struct HourMinute {
  unsigned hour = 0;
  unsigned minute = 0;
  bool operator==(const HourMinute&) const = default;
};

// One or two digits, ":", exactly two digits, after trimming white space; hour <= 23, minute <= 59.
std::optional<HourMinute> parse_hh_mm(std::string_view text);

// One reading of the clock with the local wall-clock time at that instant.
struct LocalNow {
  std::int64_t unix_ms = 0;
  timeutil::CivilTime local{1970, 1, 1, 0, 0, 0};
};
LocalNow local_now(std::int64_t unix_ms);

unsigned now_minutes_of_day(const LocalNow& now);
// 2025-07-04; the year at least four digits.
std::string format_date(const timeutil::CivilDate& date);
// The name of the daily window (t .. t + 180 local minutes) that holds now, or none.
std::optional<std::string> autostart_local_text(std::string_view time, const LocalNow& now);
bool daily_due(std::string_view time, std::string_view last, std::string_view date,
               const LocalNow& now);
// The date of a due Antigravity reminder.
std::optional<std::string> autostart_local_check(const AutoStartSettings& settings,
                                                 std::string_view last_remind_date,
                                                 const LocalNow& now);

inline constexpr std::int64_t kNever = INT64_MAX;
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kRetryGapMs = 1'800'000;
inline constexpr std::int64_t kRepeatHoldOffMs = 10'860'000;
inline constexpr std::uint32_t kNoMoreAttempts = 3;

// The first instant of the local day at which the wall clock shows hour:minute or later: a
// repeated time gives the earlier instant, a skipped one the end of the gap; never when the zone
// cannot say.
std::int64_t next_run_time(const timeutil::CivilDate& day, unsigned hour, unsigned minute);

struct DailyStarts {
  std::int64_t current = 0;  // the latest daily start not later than now
  std::int64_t next = 0;
  std::int64_t previous = 0;
  bool operator==(const DailyStarts&) const = default;
};
DailyStarts next_autostart_due(std::string_view time, const LocalNow& now);

// What a retry runs: everything when both lists are empty, else the configured targets and
// accounts that the lists name, in the settings' order.
std::pair<std::vector<StartTarget>, std::vector<AccountTarget>> select_run_targets(
    const AutoStartSettings& settings, const std::vector<StartTarget>& retry,
    const std::vector<std::string>& retry_accounts);

// A slot that the rules give for now, with the instant at which its attempt may run (now, or
// later while the retry gap lasts). The scheduler runs it when due_ms <= now; the status reply
// reports due_ms. One rule for both, so they never disagree at a window's edge.
struct SlotPlan {
  std::string key;
  std::vector<StartTarget> targets;
  std::vector<AccountTarget> accounts;
  bool daily = true;
  std::string date;       // daily
  std::int64_t base = 0;  // repeat
  std::uint32_t attempt = 0;
  std::int64_t due_ms = 0;
};
std::optional<SlotPlan> daily_slot(const AutoStartSettings& settings, const AutoStartState& state,
                                   const LocalNow& now);
std::optional<SlotPlan> repeat_slot(const AutoStartSettings& settings, const AutoStartState& state,
                                    const LocalNow& now);
std::uint64_t clamped_interval_minutes(const AutoStartSettings& settings);

}  // namespace aviary::wake
