#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace aviary::timeutil {

// The system wall clock in whole Unix milliseconds; at or before the epoch gives 0.
std::int64_t unix_millis();

// RFC 3339 date-time ("2026-01-02T03:04:05.678Z", "...+02:00", a lower-case t or z, or a blank
// in place of the T); fractions beyond milliseconds are truncated. Unix milliseconds.
Result<std::int64_t> parse_rfc3339(std::string_view text);
// "2026-01-02T03:04:05.678Z" for Unix milliseconds.
std::string format_rfc3339_utc(std::int64_t unix_ms);
// "%Y-%m-%d" of the UTC date.
std::string utc_day_key(std::int64_t unix_ms);

// A date of the proleptic Gregorian calendar on 64-bit day counts, so that no instant can
// overflow it.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
// The UTC date of an instant.
CivilDate utc_date(std::int64_t unix_ms);
// Month 1..12 and a day that the month has in that year.
bool valid_date(std::int64_t year, int month, int day);

struct CivilTime {
  int year;
  unsigned month;   // 1..12
  unsigned day;     // 1..31
  unsigned hour;    // 0..23
  unsigned minute;  // 0..59
  unsigned second;  // 0..59
};

enum class LocalKind {
  unique,
  ambiguous,    // in an overlap: `unix_ms` is the earlier instant, `later_ms` the later
  nonexistent,  // in a gap: `unix_ms` is the first instant after the gap
};

struct LocalResolution {
  LocalKind kind;
  std::int64_t unix_ms;
  std::int64_t later_ms;  // equal to unix_ms unless ambiguous
};

// A wall-clock time in a time zone ("Europe/Berlin"; empty for the process's local zone, which
// follows TZ) told apart as unique, ambiguous or non-existent, on the OS time-zone database.
Result<LocalResolution> resolve_local(const CivilTime& t, std::string_view zone = {});
// The wall-clock time at an instant in a zone (empty: local).
Result<CivilTime> to_local(std::int64_t unix_ms, std::string_view zone = {});
// UTC offset in minutes at an instant (empty: local).
Result<int> utc_offset_minutes(std::int64_t unix_ms, std::string_view zone = {});
// The database name of a zone (empty: the local zone as it is now, "Europe/Berlin").
Result<std::string> zone_name(std::string_view zone = {});

}  // namespace aviary::timeutil
