/*
 * Turns RFC 3339 texts and wall-clock times into Unix milliseconds and back, and does calendar
 * sums on day numbers. parse_rfc3339 walks its text once with a Cursor and ends in
 * days_from_civil. The zone functions look their zone up with find_zone, which gives a zone of the
 * date library or null; on null, resolve_local, to_local and utc_offset_minutes go on with the C
 * library's local time. Instants outside the years 0000 to 9999 are refused by to_local and
 * utc_offset_minutes but clamped by the formatters.
 */
#include "util/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace aviary::timeutil {
namespace {

namespace chr = std::chrono;
using SysMs = date::sys_time<chr::milliseconds>;

// Four-digit years only: RFC 3339 cannot write others, and wider values overflow date's calendar.
constexpr std::int64_t kMinMs = -62167219200000;  // 0000-01-01T00:00:00.000Z
constexpr std::int64_t kMaxMs = 253402300799999;  // 9999-12-31T23:59:59.999Z
constexpr std::size_t kQuoteLimit = 40;

// For the formatters, which return a plain text and so cannot refuse: a later value prints as the
// last millisecond of 9999. checked_instant is the refusing counterpart.
std::int64_t clamp_ms(std::int64_t ms) { return ms < kMinMs ? kMinMs : ms > kMaxMs ? kMaxMs : ms; }

// Rounds towards the past, where plain division rounds towards zero: -1 ms gives -((1 + 999) /
// 1000) = -1, and -1000 ms gives -(1999 / 1000) = -1 as well.
std::int64_t floor_seconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// Input goes into error texts, which end up in logs: keep it short and printable.
std::string quote(std::string_view text) {
  std::string out = "\"";
  // Works on bytes: a two-byte UTF-8 letter shows as two question marks, and the limit counts
  // bytes, not characters.
  for (std::size_t i = 0; i < text.size() && i < kQuoteLimit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > kQuoteLimit) out += "...";
  return out + "\"";
}

std::string numbered(const char* format, int a, int b = 0, int c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// Reads a text from left to right. take and digits move forward only when they succeed, so a
// caller can try one alternative after another at the same place; pos_ never passes the end of the
// text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  bool digits(int count, int& out) {
    // Needs exactly `count` digits, with no sign or blank. pos_ is at most the size, so the
    // subtraction cannot wrap; on failure neither pos_ nor `out` changes.
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    out = value;
    return true;
  }

  // Any number of digits; the first three as milliseconds, the rest dropped.
  int fraction_ms(int& digit_count) {
    int ms = 0;
    digit_count = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      if (digit_count < 3) ms = ms * 10 + (peek() - '0');
      ++digit_count;
      ++pos_;
    }
    // Fewer than three digits are scaled up: ".5" reads as 5 and becomes 500, while ".1239" stops
    // at 123.
    for (int i = digit_count; i < 3; ++i) ms *= 10;
    return ms;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Empty when the date is valid, else what is wrong with it.
std::string date_problem(int year, int month, int day) {
  if (year < 0 || year > 9999) return numbered("year %d is out of range", year);
  if (month < 1 || month > 12) return numbered("month %d is out of range", month);
  // The month is known to be good here, so a refusal can only be about the day: 2023-02-30 gives
  // "day 30 does not exist in 2023-02".
  if (!valid_date(year, month, day)) {
    return numbered("day %d does not exist in %04d-%02d", day, year, month);
  }
  return {};
}

// C++ division rounds towards zero; this rounds down, which puts times before 1970 on the right
// day: -1 divided by 86'400'000 is 0 with remainder -1, and becomes -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t days_ms(int year, int month, int day) {
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
         kMsPerDay;
}

// TZ as glibc reads it: ":Area/City", "Area/City" or a path into the zoneinfo folder; empty
// means UTC. Null for anything else (a POSIX rule string such as "CET-1CEST,M3.5.0,M10.5.0/3",
// or a name the database does not know): the C library's conversion reads that, as every other
// program on the machine does.
const date::time_zone* local_zone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    try {
      return date::current_zone();
    } catch (const std::runtime_error&) {
      return date::locate_zone("UTC");  // no /etc/localtime: glibc also uses UTC
    }
  }
  std::string_view name = tz;
  // The colon is removed before the folder, so ":/usr/share/zoneinfo/Europe/Paris" ends up as
  // "Europe/Paris".
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  constexpr std::string_view kZoneinfo = "/usr/share/zoneinfo/";
  if (name.substr(0, kZoneinfo.size()) == kZoneinfo) name.remove_prefix(kZoneinfo.size());
  if (name.empty()) return date::locate_zone("UTC");
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// ---- the C library's local time, for a TZ the database does not know ----

struct tm libc_local(std::int64_t seconds) {
  ::tzset();  // localtime_r alone may keep a TZ read earlier
  const time_t t = static_cast<time_t>(seconds);
  struct tm out {};
  ::localtime_r(&t, &out);
  return out;
}

CivilTime civil_of(const struct tm& tm) {
  // struct tm counts years from 1900 and months from 0: a tm_year of 124 and a tm_mon of 2 are
  // March 2024.
  return CivilTime{tm.tm_year + 1900,
                   static_cast<unsigned>(tm.tm_mon + 1),
                   static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>(tm.tm_hour),
                   static_cast<unsigned>(tm.tm_min),
                   static_cast<unsigned>(tm.tm_sec)};
}

bool same_wall_time(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// The wall time read once as standard and once as summer time; each reading that the clock
// really shows at its instant is a candidate.
LocalResolution libc_resolve(const CivilTime& t) {
  std::int64_t found[2];
  int count = 0;
  std::int64_t tried[2];
  for (int dst = 0; dst < 2; ++dst) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = static_cast<int>(t.month) - 1;
    tm.tm_mday = static_cast<int>(t.day);
    tm.tm_hour = static_cast<int>(t.hour);
    tm.tm_min = static_cast<int>(t.minute);
    tm.tm_sec = static_cast<int>(t.second);
    tm.tm_isdst = dst;
    // mktime may rewrite tm to a time that exists, so the check below compares with t instead.
    tried[dst] = static_cast<std::int64_t>(::mktime(&tm));
    // Where both readings give the same instant it is counted once, and the time stays unique.
    if (same_wall_time(civil_of(libc_local(tried[dst])), t) &&
        (count == 0 || found[0] != tried[dst])) {
      found[count++] = tried[dst];
    }
  }
  if (count == 2) {
    // Standard time is tried first but can be the later instant, so the pair is sorted. With
    // CET-1CEST,M3.5.0,M10.5.0/3, 02:30 on 2024-10-27 is 01:30Z as standard and 00:30Z as summer
    // time.
    const std::int64_t early = std::min(found[0], found[1]);
    const std::int64_t late = std::max(found[0], found[1]);
    return LocalResolution{LocalKind::ambiguous, early * 1000, late * 1000};
  }
  if (count == 1) return LocalResolution{LocalKind::unique, found[0] * 1000, found[0] * 1000};
  // In a gap: the first instant whose offset is the one after it.
  std::int64_t lo = std::min(tried[0], tried[1]);
  std::int64_t hi = std::max(tried[0], tried[1]);
  const long after = libc_local(hi).tm_gmtoff;
  // Halves the span, with hi always at the later offset, until lo and hi are neighbouring seconds.
  // In the same zone 02:30 on 2024-03-31 tries 00:30Z and 01:30Z, and the search ends at 01:00Z,
  // where the clock jumps to 03:00.
  while (lo + 1 < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (libc_local(mid).tm_gmtoff == after ? hi : lo) = mid;
  }
  return LocalResolution{LocalKind::nonexistent, hi * 1000, hi * 1000};
}

// date's own current_zone() ignores TZ, hence the lookup above for an empty name.
Result<const date::time_zone*> find_zone(std::string_view zone) {
  try {
    // Loads the database before any lookup, so that an unreadable one is not reported as an
    // unknown zone name.
    date::get_tzdb();
  } catch (const std::exception& e) {
    return err(std::string("the time-zone database could not be read: ") + e.what());
  }
  if (zone.empty()) {
    try {
      return local_zone();  // null: the C library's zone
    } catch (const std::exception&) {
      return err("the local time zone could not be found");
    }
  }
  try {
    return date::locate_zone(zone);
  } catch (const std::exception&) {
    return err("unknown time zone " + quote(zone));
  }
}

Result<SysMs> checked_instant(std::int64_t unix_ms) {
  if (unix_ms < kMinMs || unix_ms > kMaxMs) {
    return err("the time " + std::to_string(unix_ms) + " ms is outside the years 0000 to 9999");
  }
  return SysMs{chr::milliseconds{unix_ms}};
}

std::int64_t seconds_to_ms(chr::seconds s) {
  return chr::duration_cast<chr::milliseconds>(s).count();
}

}  // namespace

// Counts days from 1970-01-01, using years that begin in March so that the leap day comes last. An
// era is 400 years, or 146'097 days. For 1970-01-01: year 1969, era 4, yoe 369, mp 10, doy 306,
// doe 135'080, and 584'388 + 135'080 - 719'468 = 0. The date itself is not checked.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61, 92
  // and so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes the leap days out before dividing by 365. The last term matters only on an era's last
  // day: doe 146'096 gives (146'096 - 100 + 4 - 1) / 365 = 399, and would give 400 without it.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get one added.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down, so -1 ms falls on day -1, 1969-12-31. Unlike the formatters, it does not clamp.
CivilDate utc_date(std::int64_t unix_ms) { return civil_from_days(floor_div(unix_ms, kMsPerDay)); }

bool valid_date(std::int64_t year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

std::int64_t unix_millis() {
  const auto now = chr::time_point_cast<chr::milliseconds>(chr::system_clock::now());
  const std::int64_t ms = now.time_since_epoch().count();
  // A clock set before 1970 reads as 0, so callers never get a negative time.
  return ms > 0 ? ms : 0;
}

// Each step takes its part from the cursor or returns an error, so the first problem met is the
// one reported. Digits carry no sign, so the clock fields need only an upper bound.
Result<std::int64_t> parse_rfc3339(std::string_view text) {
  auto fail = [&](const std::string& problem) {
    return err(quote(text) + " is not an RFC 3339 time: " + problem);
  };
  if (text.empty()) return err("an empty text is not an RFC 3339 time");

  Cursor in(text);
  int year = 0, month = 0, day = 0;
  if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') ||
      !in.digits(2, day)) {
    return fail("the date must be written YYYY-MM-DD");
  }
  if (std::string problem = date_problem(year, month, day); !problem.empty()) return fail(problem);

  if (!in.take('T') && !in.take('t') && !in.take(' ')) {
    return fail("expected 'T' between the date and the time");
  }
  int hour = 0, minute = 0, second = 0;
  if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute) || !in.take(':') ||
      !in.digits(2, second)) {
    return fail("the time must be written HH:MM:SS");
  }
  if (hour > 23) return fail(numbered("hour %d is out of range", hour));
  if (minute > 59) return fail(numbered("minute %d is out of range", minute));
  // 60 is a leap second; Unix time has none, so it counts as the first second after.
  if (second > 60) return fail(numbered("second %d is out of range", second));

  int fraction = 0;
  if (in.take('.')) {
    int digit_count = 0;
    fraction = in.fraction_ms(digit_count);
    if (digit_count == 0) return fail("expected digits after the '.'");
  }

  if (in.at_end()) return fail("the time zone offset (Z or +HH:MM) is missing");
  int offset_minutes = 0;
  if (!in.take('Z') && !in.take('z')) {
    const char sign = in.peek();
    if (sign != '+' && sign != '-') return fail("the time zone offset must be Z or +HH:MM");
    in.take(sign);
    int off_h = 0, off_m = 0;
    if (!in.digits(2, off_h) || !in.take(':') || !in.digits(2, off_m)) {
      return fail("the time zone offset must be Z or +HH:MM");
    }
    if (off_h > 23 || off_m > 59) return fail("the time zone offset is out of range");
    offset_minutes = (sign == '-' ? -1 : 1) * (off_h * 60 + off_m);
  }
  if (!in.at_end()) return fail("unexpected text after the time zone offset");

  // The offset is how far local time is ahead of UTC, so it is subtracted:
  // 2024-01-01T00:30:00+01:00 is 2023-12-31T23:30:00Z. A second of 60 adds 60'000 ms and so runs
  // into the next minute.
  return days_ms(year, month, day) + std::int64_t{hour} * 3'600'000 +
         std::int64_t{minute} * 60'000 + std::int64_t{second} * 1'000 + fraction -
         std::int64_t{offset_minutes} * 60'000;
}

std::string format_rfc3339_utc(std::int64_t unix_ms) {
  const SysMs t{chr::milliseconds{clamp_ms(unix_ms)}};
  // Rounding down keeps t - day from being negative: -1 ms becomes 1969-12-31 and 23:59:59.999.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<chr::milliseconds> hms{t - day};
  char buf[96];  // room for any int, so the compiler can see nothing is cut
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{ymd.year()},
                unsigned{ymd.month()}, unsigned{ymd.day()}, static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::string utc_day_key(std::int64_t unix_ms) {
  const SysMs t{chr::milliseconds{clamp_ms(unix_ms)}};
  const date::year_month_day ymd{date::floor<date::days>(t)};
  // The clamp keeps the year at four digits, so the text takes 10 characters and a NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int{ymd.year()}, unsigned{ymd.month()},
                unsigned{ymd.day()});
  return buf;
}

Result<LocalResolution> resolve_local(const CivilTime& t, std::string_view zone) {
  // A huge unsigned value could turn negative as int, so large ones are cut to 13 and 32, which
  // date_problem refuses. The message then names 13 or 32, not the value given.
  const int month = t.month > 12 ? 13 : static_cast<int>(t.month);
  const int day = t.day > 31 ? 32 : static_cast<int>(t.day);
  std::string problem = date_problem(t.year, month, day);
  if (problem.empty() && t.hour > 23)
    problem = "hour " + std::to_string(t.hour) + " is out of range";
  if (problem.empty() && t.minute > 59) {
    problem = "minute " + std::to_string(t.minute) + " is out of range";
  }
  if (problem.empty() && t.second > 59) {
    problem = "second " + std::to_string(t.second) + " is out of range";
  }
  if (!problem.empty()) return err("invalid local time: " + problem);

  // The fields are checked by now, so both the C library path and date's calendar types get a date
  // that exists.
  auto found = find_zone(zone);
  if (!found) return err(found.error());
  if (*found == nullptr) return libc_resolve(t);
  const date::local_seconds local = date::local_days{date::year{t.year} / t.month / t.day} +
                                    chr::hours{t.hour} + chr::minutes{t.minute} +
                                    chr::seconds{t.second};
  const date::local_info info = (*found)->get_info(local);
  const std::int64_t local_ms = seconds_to_ms(local.time_since_epoch());
  switch (info.result) {
    case date::local_info::nonexistent: {
      // The gap's end: the first instant whose wall clock is past the missing hour.
      const std::int64_t ms = seconds_to_ms(info.second.begin.time_since_epoch());
      return LocalResolution{LocalKind::nonexistent, ms, ms};
    }
    // In Europe/Berlin, 02:30 on 2024-10-27 has the offsets 2 h and 1 h, which give 00:30Z and
    // 01:30Z.
    case date::local_info::ambiguous:
      // `first` is the offset in force before the clocks went back: the earlier instant.
      return LocalResolution{LocalKind::ambiguous, local_ms - seconds_to_ms(info.first.offset),
                             local_ms - seconds_to_ms(info.second.offset)};
    default: {
      const std::int64_t ms = local_ms - seconds_to_ms(info.first.offset);
      return LocalResolution{LocalKind::unique, ms, ms};
    }
  }
}

Result<CivilTime> to_local(std::int64_t unix_ms, std::string_view zone) {
  auto instant = checked_instant(unix_ms);
  if (!instant) return err(instant.error());
  auto found = find_zone(zone);
  if (!found) return err(found.error());
  // floor_seconds rounds as date::floor does below, so both paths agree on the second for instants
  // before 1970.
  if (*found == nullptr) return civil_of(libc_local(floor_seconds(unix_ms)));
  const auto local = (*found)->to_local(date::floor<chr::seconds>(*instant));
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<chr::seconds> hms{local - day};
  return CivilTime{int{ymd.year()},
                   unsigned{ymd.month()},
                   unsigned{ymd.day()},
                   static_cast<unsigned>(hms.hours().count()),
                   static_cast<unsigned>(hms.minutes().count()),
                   static_cast<unsigned>(hms.seconds().count())};
}

Result<int> utc_offset_minutes(std::int64_t unix_ms, std::string_view zone) {
  auto instant = checked_instant(unix_ms);
  if (!instant) return err(instant.error());
  auto found = find_zone(zone);
  if (!found) return err(found.error());
  if (*found == nullptr) {
    return static_cast<int>(libc_local(floor_seconds(unix_ms)).tm_gmtoff / 60);
  }
  const date::sys_info info = (*found)->get_info(date::floor<chr::seconds>(*instant));
  // Cut towards zero, like the division by 60 above: an offset of 3208 s gives 53 minutes.
  return static_cast<int>(chr::duration_cast<chr::minutes>(info.offset).count());
}

Result<std::string> zone_name(std::string_view zone) {
  auto found = find_zone(zone);
  if (!found) return err(found.error());
  return std::string((*found)->name());
}

}  // namespace aviary::timeutil
