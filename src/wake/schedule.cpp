/*
 * Decides, from the settings, the stored state and one clock reading, which auto-start slot
 * applies now and when its attempt may run. The daily rules work on local minutes of the day and
 * name each window by the date on which it opened, while the repeat rules work on instants in Unix
 * milliseconds. daily_slot and repeat_slot first find their window or base, then share
 * fill_attempt for retries, and build a key that differs for each attempt. Nothing here writes
 * state, so the caller must store the outcome for later calls to see it.
 */
#include "wake/schedule.h"

#include <algorithm>

#include "util/text.h"
#include "wake/autostart_files.h"

namespace aviary::wake {

namespace {

constexpr unsigned kDefaultMinute = 420;  // 07:00
constexpr unsigned kWindowMinutes = 180;
constexpr unsigned kPastMidnight = 1260;  // 21:00

// True for an empty text, so parse_hh_mm checks the lengths first.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check; parse_hh_mm passes at most two digits.
unsigned to_number(std::string_view digits) {
  unsigned n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// A time that does not parse counts as 07:00, the same fallback that next_autostart_due uses. The
// two must agree, or the window and the start instants would drift apart.
unsigned daily_minute(std::string_view time) {
  const auto hm = parse_hh_mm(time);
  return hm ? hm->hour * 60 + hm->minute : kDefaultMinute;
}

timeutil::CivilDate local_date(const LocalNow& now) {
  return {now.local.year, now.local.month, now.local.day};
}

timeutil::CivilDate add_days(const timeutil::CivilDate& d, std::int64_t n) {
  return timeutil::civil_from_days(timeutil::days_from_civil(d.year, d.month, d.day) + n);
}

// b must not be negative, or kNever - b would itself overflow. A start of kNever stays kNever.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > kNever - b ? kNever : a + b;
}

bool contains(const auto& list, const auto& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<HourMinute> parse_hh_mm(std::string_view text) {
  const std::string_view t = text::trim_white_space(text);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = t.substr(0, colon);
  const auto minute = t.substr(colon + 1);
  if (hour.empty() || hour.size() > 2 || minute.size() != 2) return std::nullopt;
  if (!all_digits(hour) || !all_digits(minute)) return std::nullopt;
  const unsigned h = to_number(hour);
  const unsigned m = to_number(minute);
  if (h > 23 || m > 59) return std::nullopt;
  return HourMinute{h, m};
}

LocalNow local_now(std::int64_t unix_ms) {
  LocalNow now;
  now.unix_ms = unix_ms;
  if (auto local = timeutil::to_local(unix_ms)) {
    now.local = *local;
  } else {
    const auto d = timeutil::utc_date(unix_ms);
    // The remainder is negative before 1970, so a day is added and the remainder taken again: -1
    // ms becomes 86399 s, which is 23:59:59.
    const auto in_day = ((unix_ms % 86'400'000) + 86'400'000) % 86'400'000 / 1000;
    now.local = {static_cast<int>(d.year),
                 d.month,
                 d.day,
                 static_cast<unsigned>(in_day / 3600),
                 static_cast<unsigned>(in_day / 60 % 60),
                 static_cast<unsigned>(in_day % 60)};
  }
  return now;
}

unsigned now_minutes_of_day(const LocalNow& now) { return now.local.hour * 60 + now.local.minute; }

std::string format_date(const timeutil::CivilDate& date) {
  std::string out;
  if (date.year < 0) out += '-';
  std::string year = std::to_string(date.year < 0 ? -date.year : date.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  out += year;
  out += date.month < 10 ? "-0" : "-";
  out += std::to_string(date.month);
  out += date.day < 10 ? "-0" : "-";
  out += std::to_string(date.day);
  return out;
}

// Both ends of the window count, so 07:00 holds every minute from 07:00 to 10:00. A start after
// 21:00 runs over midnight: for 22:00, t is 1320, and at 00:30 n is 30, at most 1320 - 1260 = 60,
// so the window bears yesterday's date.
std::optional<std::string> autostart_local_text(std::string_view time, const LocalNow& now) {
  const unsigned t = daily_minute(time);
  const unsigned n = now_minutes_of_day(now);
  if (t <= n && n <= t + kWindowMinutes) return format_date(local_date(now));
  if (t >= kPastMidnight && n <= t - kPastMidnight) {
    return format_date(add_days(local_date(now), -1));
  }
  return std::nullopt;
}

bool daily_due(std::string_view time, std::string_view last, std::string_view date,
               const LocalNow& now) {
  if (last == date) return false;
  if (!last.empty()) {
    // Compares with the window's own name as well, so a window already served stays served even if
    // the caller passes another date.
    if (const auto window = autostart_local_text(time, now); window && *window == last) {
      return false;
    }
  }
  const unsigned t = daily_minute(time);
  const unsigned n = now_minutes_of_day(now);
  if (t <= n && n <= t + kWindowMinutes) return true;
  if (t < kPastMidnight) return false;
  return n <= t - kPastMidnight;
}

namespace {

// Outside a window this still gives today's date, which is harmless only because daily_due then
// answers false. Callers must ask it before they use the date.
std::string window_date(std::string_view time, const LocalNow& now) {
  if (auto date = autostart_local_text(time, now)) return *date;
  return format_date(local_date(now));
}

}  // namespace

std::optional<std::string> autostart_local_check(const AutoStartSettings& settings,
                                                 std::string_view last_remind_date,
                                                 const LocalNow& now) {
  if (!settings.on || settings.remind_targets.empty()) return std::nullopt;
  std::string date = window_date(settings.time, now);
  if (!daily_due(settings.time, last_remind_date, date, now)) return std::nullopt;
  return date;
}

std::int64_t next_run_time(const timeutil::CivilDate& day, unsigned hour, unsigned minute) {
  const timeutil::CivilTime wall{static_cast<int>(day.year), day.month, day.day, hour, minute, 0};
  // Unique or repeated: the earlier instant. Skipped: the gap's end, the first instant whose wall
  // clock is past the daily time, which is when a pass first finds the window open.
  auto at = timeutil::resolve_local(wall);
  return at ? at->unix_ms : kNever;
}

DailyStarts next_autostart_due(std::string_view time, const LocalNow& now) {
  const auto hm = parse_hh_mm(time).value_or(HourMinute{7, 0});
  auto base = local_date(now);
  // Steps back a day when today's start is still ahead. With 07:00 and a clock at 06:00 on the
  // 5th, current is the 4th, next the 5th and previous the 3rd, each at 07:00. Each day is
  // resolved by itself because local days are not all 24 hours long.
  if (next_run_time(base, hm.hour, hm.minute) > now.unix_ms) base = add_days(base, -1);
  return {next_run_time(base, hm.hour, hm.minute),
          next_run_time(add_days(base, 1), hm.hour, hm.minute),
          next_run_time(add_days(base, -1), hm.hour, hm.minute)};
}

std::pair<std::vector<StartTarget>, std::vector<AccountTarget>> select_run_targets(
    const AutoStartSettings& settings, const std::vector<StartTarget>& retry,
    const std::vector<std::string>& retry_accounts) {
  // Two empty lists mean no restriction. If just one is empty, nothing of that kind is run.
  if (retry.empty() && retry_accounts.empty()) {
    return {settings.run_targets, settings.account_targets};
  }
  std::pair<std::vector<StartTarget>, std::vector<AccountTarget>> out;
  for (auto t : settings.run_targets) {
    if (contains(retry, t)) out.first.push_back(t);
  }
  for (const auto& a : settings.account_targets) {
    if (contains(retry_accounts, a.first)) out.second.push_back(a);
  }
  return out;
}

// Holds the interval between one hour and one day: 30 gives 60, and 2000 gives 1440.
std::uint64_t clamped_interval_minutes(const AutoStartSettings& settings) {
  return std::clamp<std::uint64_t>(settings.interval_minutes, 60, 1440);
}

namespace {

bool has_targets(const AutoStartSettings& s) {
  return !s.run_targets.empty() || !s.account_targets.empty();
}

// The first attempt runs everything configured; a further one what its record says, once the
// retry gap has passed. None when the attempts are used up or nothing is left to run.
template <class Record>
bool fill_attempt(SlotPlan& plan, const AutoStartSettings& settings, const Record* record,
                  std::int64_t now_ms) {
  if (record != nullptr) {
    // The count equals the number of the next attempt, so attempts 0, 1 and 2 may run and a count
    // of 3 ends the slot. A failure stored at 07:00 with count 1 gives attempt 1, due at 07:30.
    if (record->count > 2) return false;
    plan.attempt = record->count;
    plan.due_ms = std::max(plan.due_ms, saturating_add(record->last_ms, kRetryGapMs));
    std::tie(plan.targets, plan.accounts) =
        select_run_targets(settings, record->retry, record->retry_accounts);
  } else {
    plan.attempt = 0;
    plan.targets = settings.run_targets;
    plan.accounts = settings.account_targets;
  }
  // An instant already past becomes now, so a plan is never due earlier than the reading it was
  // made from.
  plan.due_ms = std::max(plan.due_ms, now_ms);
  return !plan.targets.empty() || !plan.accounts.empty();
}

}  // namespace

std::optional<SlotPlan> daily_slot(const AutoStartSettings& settings, const AutoStartState& state,
                                   const LocalNow& now) {
  if (!settings.on || !has_targets(settings)) return std::nullopt;
  SlotPlan plan;
  plan.daily = true;
  plan.date = window_date(settings.time, now);
  if (!daily_due(settings.time, state.last_run_date, plan.date, now)) return std::nullopt;
  // A record of another date belongs to an earlier window and is ignored, which gives the new
  // window its full set of attempts.
  const DailyAttempts* record =
      state.daily && state.daily->date == plan.date ? &*state.daily : nullptr;
  if (!fill_attempt(plan, settings, record, now.unix_ms)) return std::nullopt;
  // The attempt is part of the key because a key is claimed once; without it a retry would be
  // refused as already run.
  plan.key = "daily:" + plan.date + ":" + std::to_string(plan.attempt);
  return plan;
}

std::optional<SlotPlan> repeat_slot(const AutoStartSettings& settings, const AutoStartState& state,
                                    const LocalNow& now) {
  if (!settings.on || !settings.repeat || !has_targets(settings)) return std::nullopt;
  const std::int64_t interval =
      static_cast<std::int64_t>(clamped_interval_minutes(settings)) * kMinuteMs;
  const auto starts = next_autostart_due(settings.time, now);
  const std::int64_t last = state.last_start_ms;
  SlotPlan plan;
  plan.daily = false;
  // A start since the latest daily start sets the rhythm: the repeat is due one interval after it.
  // Otherwise, including when the clock went back behind the last start, the latest daily start is
  // the base.
  if (starts.current <= last && last <= now.unix_ms) {
    plan.base = last;
    plan.due_ms = saturating_add(last, interval);
  } else {
    // The hold-off is 181 minutes: the 180 of the daily window and its last minute. Until then the
    // slot is left to the daily start.
    if (now.unix_ms <= saturating_add(starts.current, kRepeatHoldOffMs)) return std::nullopt;
    // With no start since the previous daily start there is nothing to repeat.
    if (last < starts.previous) return std::nullopt;
    plan.base = starts.current;
    plan.due_ms = now.unix_ms;
  }
  // The base stays the same while attempts fail, since only a success moves last_start_ms. That is
  // how a retry finds its record.
  const RepeatAttempts* record =
      state.repeat && state.repeat->base == plan.base ? &*state.repeat : nullptr;
  if (!fill_attempt(plan, settings, record, now.unix_ms)) return std::nullopt;
  // A repeat start only when a whole interval fits before the next daily start.
  if (saturating_add(plan.due_ms, interval) > starts.next) return std::nullopt;
  // A plan gets this far only if its interval ends by the next daily start: due at 03:00 with 300
  // minutes would reach 08:00 and is dropped when the daily time is 07:00.
  plan.key = "repeat:" + std::to_string(plan.base) + ":" + std::to_string(plan.attempt);
  return plan;
}

}  // namespace aviary::wake
