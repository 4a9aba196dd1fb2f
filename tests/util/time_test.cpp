/*
 * Tests conversion between Unix milliseconds, RFC 3339 text, day counts and wall clock time in a
 * zone. The first tests cover parsing and formatting in UTC. The zone tests share one table of
 * rows, run once with the zone passed by name and again with it set through TZ. TZ belongs to the
 * whole process, so a guard object sets it and restores it around each use. The tests also fix
 * what happens at the limits: formatting clamps to years 0000 to 9999, while local conversion
 * returns an error.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace aviary::timeutil {
namespace {

// Both ends are inclusive: one millisecond below kMinMs or above kMaxMs needs a year outside 0000
// to 9999.
constexpr std::int64_t kMinMs = -62167219200000;  // 0000-01-01T00:00:00.000Z
constexpr std::int64_t kMaxMs = 253402300799999;  // 9999-12-31T23:59:59.999Z
// The base of many rows below, with nonzero milliseconds so that a dropped or rounded fraction
// shows up.
constexpr std::int64_t kSample = 1767323045678;   // 2026-01-02T03:04:05.678Z

// Sets TZ (or unsets it for nullopt) and puts the old value back afterwards.
class TzGuard {
 public:
  explicit TzGuard(std::optional<std::string> value) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    // An empty string and nullopt differ: the first sets TZ to nothing, the second removes it.
    // tzset afterwards makes the C library read the new value.
    if (value) {
      ::setenv("TZ", value->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Runs on early exits too, so an ASSERT that returns from the test still leaves TZ as it was
  // found. An old_ without a value means TZ was not set before.
  ~TzGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the old value a second time, possibly in the middle of another guard's
  // scope.
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// Gives a wall clock time as one string, so that a mismatch prints readably and all six fields are
// compared at once. It also prints invalid fields as they are, which the rejection test uses for
// its trace.
std::string show(const CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

const char* show(LocalKind k) {
  // With no default label, compilers that check enum switches can report a new enumerator. The
  // final return covers values outside the enum.
  switch (k) {
    case LocalKind::unique:
      return "unique";
    case LocalKind::ambiguous:
      return "ambiguous";
    case LocalKind::nonexistent:
      return "nonexistent";
  }
  return "?";
}

TEST(TimeClock, UnixMillisFollowsSystemClock) {
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Two readings of the same clock, cut to milliseconds in the same way, bracket the call;
  // equality is allowed because all three can fall in one millisecond.
  const std::int64_t before = now_ms();
  const std::int64_t got = unix_millis();
  const std::int64_t after = now_ms();
  EXPECT_GT(got, 0);
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

TEST(Rfc3339Parse, AcceptsValidForms) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // An offset is subtracted to reach UTC: 05:04 at +02:00, and 21:34 on the day before at -05:30,
  // are both 03:04Z. A fraction is read by place value, so .6 means 600 ms, which is kSample - 78.
  const Case cases[] = {
      {"2026-01-02T03:04:05.678Z", kSample},
      {"2026-01-02t03:04:05.678z", kSample},
      {"2026-01-02 03:04:05.678Z", kSample},
      {"2026-01-02T05:04:05.678+02:00", kSample},
      {"2026-01-01T21:34:05.678-05:30", kSample},
      {"2026-01-02T03:04:05.678-00:00", kSample},
      {"2026-01-02T03:04:05Z", kSample - 678},
      // Fractions of any length; digits past milliseconds are cut, never rounded.
      {"2026-01-02T03:04:05.6Z", kSample - 78},
      {"2026-01-02T03:04:05.67Z", kSample - 8},
      {"2026-01-02T03:04:05.6789Z", kSample},
      {"2026-01-02T03:04:05.678999999Z", kSample},
      {"2026-01-02T03:04:05.999999999Z", kSample - 678 + 999},
      {"2026-01-02T03:04:05.000000001Z", kSample - 678},
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00+23:59", -(23 * 60 + 59) * 60'000},
      {"1970-01-01T00:00:00-23:59", (23 * 60 + 59) * 60'000},
      {"1969-12-31T23:59:59Z", -1000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"1900-01-01T00:00:00Z", -2208988800000},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2000-02-29T00:00:00Z", 951782400000},
      // A leap second counts as the first second of the next minute.
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2016-12-31T23:59:60.250Z", 1483228800250},
      {"0000-01-01T00:00:00Z", kMinMs},
      {"9999-12-31T23:59:59.999Z", kMaxMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is read only from a
    // result that holds one.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.ms);
  }
}

TEST(Rfc3339Parse, RejectsInvalidFormsNamingTheProblem) {
  struct Case {
    const char* text;
    const char* problem;
  };
  // Each row pairs a broken text with a fragment its message must contain, so the test checks
  // which rule rejected the text and leaves the full wording free. Calendar rules count as well:
  // 2023 and 1900 have no 29 February.
  const Case cases[] = {
      {"", "empty"},
      {"hello", "YYYY-MM-DD"},
      {"2026-1-02T03:04:05Z", "YYYY-MM-DD"},
      {"+2026-01-02T03:04:05Z", "YYYY-MM-DD"},
      {"2026-01-02", "'T'"},
      {"2026-01-02X03:04:05Z", "'T'"},
      {"2026-01-02  03:04:05Z", "HH:MM:SS"},
      {"2026-01-02T3:04:05Z", "HH:MM:SS"},
      {"2026-01-02T03:04Z", "HH:MM:SS"},
      {"2026-01-02T03:04:05", "offset (Z or +HH:MM) is missing"},
      {"2026-01-02T03:04:05.678", "offset (Z or +HH:MM) is missing"},
      {"2026-13-01T00:00:00Z", "month 13"},
      {"2026-00-10T00:00:00Z", "month 0"},
      {"2023-02-29T00:00:00Z", "day 29 does not exist in 2023-02"},
      {"1900-02-29T00:00:00Z", "day 29 does not exist in 1900-02"},
      {"2026-04-31T00:00:00Z", "day 31"},
      {"2026-01-00T00:00:00Z", "day 0"},
      {"2026-01-02T24:00:00Z", "hour 24"},
      {"2026-01-02T23:60:00Z", "minute 60"},
      {"2026-01-02T23:59:61Z", "second 61"},
      {"2026-01-02T03:04:05.Z", "digits after the '.'"},
      {"2026-01-02T03:04:05,5Z", "offset must be"},
      {"2026-01-02T03:04:05 Z", "offset must be"},
      {"2026-01-02T03:04:05+0200", "offset must be"},
      {"2026-01-02T03:04:05+02", "offset must be"},
      {"2026-01-02T03:04:05+24:00", "offset is out of range"},
      {"2026-01-02T03:04:05+02:60", "offset is out of range"},
      {"2026-01-02T03:04:05Zjunk", "unexpected text"},
      {"2026-01-02T03:04:05+02:00 ", "unexpected text"},
      {"2026-01-02T03:04:05ZZ", "unexpected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339(c.text);
    // Here the stream reads the value, which exists exactly when this assertion fails.
    ASSERT_FALSE(got.ok()) << "parsed as " << *got;
    EXPECT_NE(got.error().find(c.problem), std::string::npos) << got.error();
  }
}

TEST(Rfc3339Parse, ErrorQuotesOnlyAShortPrintablePrefix) {
  const std::string head = "2026-01-02T03:04:05+02:00 and then more";  // 39 characters
  // The control byte is character 40 and 500 more characters follow it, so one text tests both the
  // replacement of unprintable bytes and the cut.
  const std::string text = head + "\x01" + std::string(500, 'x');
  auto got = parse_rfc3339(text);
  ASSERT_FALSE(got.ok());
  // The quote holds the 39 characters of head, a ? for the control byte and then the dots. No x
  // may get through, and the length bound keeps the whole message short.
  EXPECT_NE(got.error().find("\"" + head + "?...\""), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("xx"), std::string::npos) << got.error();
  EXPECT_LT(got.error().size(), 120u);
}

TEST(Rfc3339Format, WritesUtcWithMillisecondsAndRoundTrips) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Instants before 1970 round down to the second they fall in: -1 is the last millisecond of
  // 1969, not a negative fraction.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {kSample, "2026-01-02T03:04:05.678Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-2208988800000, "1900-01-01T00:00:00.000Z"},
      {1709208000000, "2024-02-29T12:00:00.000Z"},
      {kMinMs, "0000-01-01T00:00:00.000Z"},
      {kMaxMs, "9999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339_utc(c.ms), c.text);
    auto back = parse_rfc3339(format_rfc3339_utc(c.ms));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.ms);
  }
  // Beyond four-digit years the output stays a valid time at the nearest end.
  EXPECT_EQ(format_rfc3339_utc(std::numeric_limits<std::int64_t>::max()),
            "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_utc(std::numeric_limits<std::int64_t>::min()),
            "0000-01-01T00:00:00.000Z");
}

TEST(Rfc3339Format, DayKeyIsTheUtcDate) {
  struct Case {
    std::int64_t ms;
    const char* key;
  };
  // A day changes exactly at a multiple of 86,400,000 ms, and -1 belongs to the day before the
  // epoch. 1792888200000 is 00:30Z on 25 October 2026, so an hour earlier is still the 24th.
  // Extreme values clamp as they do in format_rfc3339_utc.
  const Case cases[] = {
      {0, "1970-01-01"},
      {86'399'999, "1970-01-01"},
      {86'400'000, "1970-01-02"},
      {-1, "1969-12-31"},
      {kSample, "2026-01-02"},
      // 00:30 in Berlin is still the previous UTC day.
      {1792888200000 - 3'600'000, "2026-10-24"},
      {kMaxMs, "9999-12-31"},
      {std::numeric_limits<std::int64_t>::min(), "0000-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(utc_day_key(c.ms), c.key);
  }
}

// One wall clock reading in a zone with the instants it stands for. For a unique time both
// instants are equal. For an ambiguous one unix_ms is the first occurrence and later_ms the
// second, one hour later in these rows. For a time skipped by a clock change both are the instant
// of the change.
struct ResolveCase {
  const char* zone;
  CivilTime civil;
  LocalKind kind;
  std::int64_t unix_ms;
  std::int64_t later_ms;
};

// The table is built once and shared by several tests. Keep the Berlin gap as the first row,
// because two tests take it through front() and one of them passes the zone by name.
const std::vector<ResolveCase>& resolve_cases() {
  static const std::vector<ResolveCase> cases = {
      // Berlin springs forward at 02:00 CET (01:00Z) to 03:00 CEST.
      {"Europe/Berlin",
       {2026, 3, 29, 2, 30, 0},
       LocalKind::nonexistent,
       1774746000000,
       1774746000000},
      {"Europe/Berlin",
       {2026, 3, 29, 2, 0, 0},
       LocalKind::nonexistent,
       1774746000000,
       1774746000000},
      {"Europe/Berlin", {2026, 3, 29, 1, 59, 59}, LocalKind::unique, 1774745999000, 1774745999000},
      {"Europe/Berlin", {2026, 3, 29, 3, 0, 0}, LocalKind::unique, 1774746000000, 1774746000000},
      // Berlin falls back at 03:00 CEST (01:00Z): 02:30 happens at 00:30Z and again at 01:30Z.
      {"Europe/Berlin",
       {2026, 10, 25, 2, 30, 0},
       LocalKind::ambiguous,
       1792888200000,
       1792891800000},
      {"Europe/Berlin", {2026, 1, 15, 18, 0, 0}, LocalKind::unique, 1768496400000, 1768496400000},
      {"Europe/Berlin", {2026, 7, 1, 12, 0, 0}, LocalKind::unique, 1782900000000, 1782900000000},
      // New York changes on other dates and at 02:00 local in both directions.
      {"America/New_York",
       {2026, 3, 8, 2, 30, 0},
       LocalKind::nonexistent,
       1772953200000,
       1772953200000},
      {"America/New_York",
       {2026, 11, 1, 1, 30, 0},
       LocalKind::ambiguous,
       1793511000000,
       1793514600000},
      {"America/New_York",
       {2026, 1, 15, 12, 0, 0},
       LocalKind::unique,
       1768496400000,
       1768496400000},
      {"Asia/Kolkata", {2026, 1, 15, 22, 30, 0}, LocalKind::unique, 1768496400000, 1768496400000},
      {"UTC", {1970, 1, 1, 0, 0, 0}, LocalKind::unique, 0, 0},
  };
  return cases;
}

// The zone is a separate argument, so a row can be checked by name or, with an empty zone, through
// TZ. A failed ASSERT leaves only this helper, and the caller goes on to its next row.
void expect_resolution(const ResolveCase& c, std::string_view zone) {
  auto got = resolve_local(c.civil, zone);
  ASSERT_TRUE(got.ok()) << got.error();
  // The kinds are compared as text so that a failure prints their names; STREQ is needed because
  // show returns char pointers.
  EXPECT_STREQ(show(got->kind), show(c.kind));
  EXPECT_EQ(got->unix_ms, c.unix_ms) << format_rfc3339_utc(got->unix_ms);
  EXPECT_EQ(got->later_ms, c.later_ms) << format_rfc3339_utc(got->later_ms);
}

TEST(LocalResolve, NamedZonesTellGapsAndOverlapsApart) {
  for (const ResolveCase& c : resolve_cases()) {
    SCOPED_TRACE(std::string(c.zone) + " " + show(c.civil));
    expect_resolution(c, c.zone);
  }
}

TEST(LocalResolve, LocalZoneFollowsTzAtEachCall) {
  // Alternating zones from row to row shows nothing is cached between calls.
  for (const char* prefix : {"", ":"}) {
    for (const ResolveCase& c : resolve_cases()) {
      const std::string tz = prefix + std::string(c.zone);
      SCOPED_TRACE("TZ=" + tz + " " + show(c.civil));
      // The guard lives for one row, so TZ is set just before the check and restored before the
      // next row sets its own. The prefix loop repeats the table with the leading colon that POSIX
      // allows in TZ.
      TzGuard guard(tz);
      expect_resolution(c, "");
    }
  }
  // An absolute path to a zone file selects the zone as its name does.
  TzGuard guard(std::string("/usr/share/zoneinfo/Europe/Berlin"));
  expect_resolution(resolve_cases().front(), "");
}

TEST(LocalResolve, NamedZoneWinsOverTz) {
  TzGuard guard(std::string("America/New_York"));
  // On 29 March New York has long changed its clocks, so 02:30 is an ordinary time there. Only
  // Berlin's rules give the expected nonexistent.
  expect_resolution(resolve_cases().front(), "Europe/Berlin");
}

TEST(LocalResolve, APosixRuleStringIsReadAsTheCLibraryReadsIt) {
  // Central European time written as a rule, as some systems set TZ.
  TzGuard guard(std::string("CET-1CEST,M3.5.0,M10.5.0/3"));
  // The sign in a POSIX rule is reversed, so CET-1 lies one hour ahead of UTC and noon in January
  // is 11:00Z. M3.5.0 is the last Sunday of March, at 02:00 by default; /3 puts the October change
  // at 03:00.
  const ResolveCase cases[] = {
      {"", {2026, 1, 15, 12, 0, 0}, LocalKind::unique, 1768474800000, 1768474800000},
      {"", {2026, 3, 29, 2, 30, 0}, LocalKind::nonexistent, 1774746000000, 1774746000000},
      {"", {2026, 10, 25, 2, 30, 0}, LocalKind::ambiguous, 1792888200000, 1792891800000},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(show(c.civil));
    expect_resolution(c, "");
  }
  // An error turns into 0 here, which matches neither expected offset, so a failed lookup fails
  // the check too.
  EXPECT_EQ(utc_offset_minutes(1782907200000, "").value_or(0), 120);  // July
  EXPECT_EQ(utc_offset_minutes(1768478400000, "").value_or(0), 60);   // January
  auto summer = to_local(1782907200000, "");
  ASSERT_TRUE(summer.ok()) << summer.error();
  EXPECT_EQ(show(*summer), show(CivilTime{2026, 7, 1, 14, 0, 0}));
}

TEST(LocalResolve, UnusableTzMeansUtc) {
  const CivilTime noon{2026, 7, 1, 12, 0, 0};
  for (const char* tz : {"Nowhere/Special", "", ":"}) {
    SCOPED_TRACE(std::string("TZ=") + tz);
    TzGuard guard(std::string{tz});
    auto got = resolve_local(noon, "");
    ASSERT_TRUE(got.ok()) << got.error();
    // 1782900000000 is noon in Berlin, 10:00Z in summer; two hours more is noon in UTC.
    EXPECT_EQ(got->unix_ms, 1782900000000 + 2 * 3'600'000);
    auto offset = utc_offset_minutes(0, "");
    ASSERT_TRUE(offset.ok()) << offset.error();
    EXPECT_EQ(*offset, 0);
  }
  // Without TZ the zone depends on the machine, so only success can be expected.
  TzGuard unset(std::nullopt);
  EXPECT_TRUE(resolve_local(noon, "").ok());
}

TEST(ZoneName, NamesTheZoneTzOrTheGivenNameSelects) {
  struct Case {
    std::optional<std::string> tz;
    const char* zone;
    const char* name;
  };
  // A leading colon and the zoneinfo folder are removed from the name. An unknown zone in TZ falls
  // back to UTC, whereas an unknown zone passed by name is an error, as the last check shows.
  const Case cases[] = {
      {std::string("Europe/Berlin"), "", "Europe/Berlin"},
      {std::string(":Asia/Kathmandu"), "", "Asia/Kathmandu"},
      {std::string("/usr/share/zoneinfo/America/New_York"), "", "America/New_York"},
      {std::string("Nowhere/Special"), "", "UTC"},
      {std::string("Europe/Berlin"), "Asia/Tokyo", "Asia/Tokyo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.value_or("unset") + " / " + c.zone);
    TzGuard guard(c.tz);
    auto name = zone_name(c.zone);
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, c.name);
  }
  EXPECT_FALSE(zone_name("Mars/Olympus_Mons").ok());
}

TEST(LocalResolve, RejectsInvalidFields) {
  // Each row breaks one field. Second 60 is refused here although the parser accepts it as a leap
  // second. The huge month checks that a large unsigned value is not narrowed into a valid one.
  const CivilTime cases[] = {
      {2026, 13, 1, 0, 0, 0},          {2026, 0, 1, 0, 0, 0},  {2026, 2, 30, 0, 0, 0},
      {2026, 2, 29, 0, 0, 0},          {2026, 4, 31, 0, 0, 0}, {2026, 1, 0, 0, 0, 0},
      {2026, 1, 32, 0, 0, 0},          {2026, 1, 1, 24, 0, 0}, {2026, 1, 1, 0, 60, 0},
      {2026, 1, 1, 0, 0, 60},          {10000, 1, 1, 0, 0, 0}, {-1, 1, 1, 0, 0, 0},
      {2026, 4000000000u, 1, 0, 0, 0},
  };
  for (const CivilTime& c : cases) {
    SCOPED_TRACE(show(c));
    auto got = resolve_local(c, "Europe/Berlin");
    ASSERT_FALSE(got.ok());
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(got.error().rfind("invalid local time: ", 0), 0u) << got.error();
  }
  EXPECT_TRUE(resolve_local({2024, 2, 29, 0, 0, 0}, "Europe/Berlin").ok());
}

TEST(LocalResolve, RejectsUnknownZones) {
  const CivilTime t{2026, 1, 1, 0, 0, 0};
  auto got = resolve_local(t, "Mars/Olympus_Mons");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "unknown time zone \"Mars/Olympus_Mons\"");

  auto long_name = resolve_local(t, std::string(300, 'Z'));
  ASSERT_FALSE(long_name.ok());
  // A name of 300 characters must be shortened in the message, not repeated in full.
  EXPECT_LT(long_name.error().size(), 80u) << long_name.error();

  EXPECT_FALSE(to_local(0, "Mars/Olympus_Mons").ok());
  EXPECT_FALSE(utc_offset_minutes(0, "Mars/Olympus_Mons").ok());
}

TEST(LocalConvert, WallClockAndOffsetAtAnInstant) {
  struct Case {
    std::int64_t ms;
    const char* zone;
    const char* wall;
    int offset;
  };
  // Offsets are minutes to add to UTC, so zones to the west are negative. In the autumn rows two
  // instants share one wall time and only the offset tells them apart.
  const Case cases[] = {
      {1768496400000, "Europe/Berlin", "2026-01-15 18:00:00", 60},
      {1782900000000, "Europe/Berlin", "2026-07-01 12:00:00", 120},
      // The last second before the spring change and the instant of it.
      {1774745999000, "Europe/Berlin", "2026-03-29 01:59:59", 60},
      {1774746000000, "Europe/Berlin", "2026-03-29 03:00:00", 120},
      // Both instants of the autumn overlap read 02:30.
      {1792888200000, "Europe/Berlin", "2026-10-25 02:30:00", 120},
      {1792891800000, "Europe/Berlin", "2026-10-25 02:30:00", 60},
      {1768496400000, "America/New_York", "2026-01-15 12:00:00", -300},
      {1782900000000, "America/New_York", "2026-07-01 06:00:00", -240},
      {1768496400000, "Asia/Kolkata", "2026-01-15 22:30:00", 330},
      {-1, "UTC", "1969-12-31 23:59:59", 0},
      {kSample, "UTC", "2026-01-02 03:04:05", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + format_rfc3339_utc(c.ms));
    auto wall = to_local(c.ms, c.zone);
    ASSERT_TRUE(wall.ok()) << wall.error();
    EXPECT_EQ(show(*wall), c.wall);
    auto offset = utc_offset_minutes(c.ms, c.zone);
    ASSERT_TRUE(offset.ok()) << offset.error();
    EXPECT_EQ(*offset, c.offset);

    // Set after the named lookups, so those run under whatever TZ the process had. The calls below
    // leave the zone out and must give the same answers through TZ.
    TzGuard guard(std::string(c.zone));
    auto local_wall = to_local(c.ms);
    ASSERT_TRUE(local_wall.ok()) << local_wall.error();
    EXPECT_EQ(show(*local_wall), c.wall);
    auto local_offset = utc_offset_minutes(c.ms);
    ASSERT_TRUE(local_offset.ok()) << local_offset.error();
    EXPECT_EQ(*local_offset, c.offset);
  }
}

TEST(CivilDays, DatesAndDayCountsRoundTripFarBeyondFourDigitYears) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t days;
  };
  // Days are counted from 1970-01-01. A year zero exists and years run on below it: -1-12-31 is
  // the day before 0000-01-01, hence -719,529. Each row is checked in both directions.
  const Case cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},
      {2000, 2, 29, 11'016},     {2026, 12, 31, 20'818},
      {1600, 3, 1, -135'080},    {-1, 12, 31, -719'529},
      {10'000, 1, 1, 2'932'897}, {-100'000, 3, 1, -37'243'718},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days);
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
  // The UTC date of an instant takes the day the instant falls in, before the epoch as well.
  const CivilDate before = utc_date(-1);
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.day, 31u);
  // Unlike formatting, this conversion does not clamp to four-digit years.
  EXPECT_EQ(utc_date(std::numeric_limits<std::int64_t>::max()).year, 292'278'994);
}

TEST(CivilDays, ValidDatesKnowLeapYearsAndMonthLengths) {
  // A year divisible by 100 is a leap year only if 400 divides it too, so 2000 has a 29 February
  // and 1900 does not. Month 0, month 13 and day 0 are refused, not wrapped.
  EXPECT_TRUE(valid_date(2024, 2, 29));
  EXPECT_TRUE(valid_date(2000, 2, 29));
  EXPECT_FALSE(valid_date(1900, 2, 29));
  EXPECT_FALSE(valid_date(2026, 2, 29));
  EXPECT_TRUE(valid_date(2026, 4, 30));
  EXPECT_FALSE(valid_date(2026, 4, 31));
  EXPECT_TRUE(valid_date(2026, 12, 31));
  EXPECT_FALSE(valid_date(2026, 13, 1));
  EXPECT_FALSE(valid_date(2026, 0, 1));
  EXPECT_FALSE(valid_date(2026, 1, 0));
}

TEST(LocalConvert, RejectsInstantsBeyondFourDigitYears) {
  // One millisecond past either end fails just as the extremes of the type do, and the check below
  // shows that kMaxMs itself is still accepted.
  for (std::int64_t ms : {kMaxMs + 1, kMinMs - 1, std::numeric_limits<std::int64_t>::max(),
                          std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(ms);
    EXPECT_FALSE(to_local(ms, "UTC").ok());
    EXPECT_FALSE(utc_offset_minutes(ms, "UTC").ok());
  }
  auto edge = to_local(kMaxMs, "UTC");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(show(*edge), "9999-12-31 23:59:59");
}

}  // namespace
}  // namespace aviary::timeutil
