/*
 * Tests the helpers that turn loosely typed provider data into clean labels, numbers, instants and
 * usage windows. They are free functions, so most tests are tables of inputs and exact results,
 * with a trace naming the failing input. Input that cannot be read gives an empty optional, an
 * empty key or zero, depending on the helper. Local dates depend on the TZ variable, which the
 * date fixture therefore sets. Instants are in milliseconds, except that utc_month_start returns
 * seconds.
 */
#include "engine/readings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/scratch.h"

namespace aviary::engine {
namespace {

using json::Json;
using testing::EnvGuard;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// The two extremes lie far outside the years a calendar date can hold, so they exercise the
// out-of-range results.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Lets the tables pass a value where the function takes a pointer. The null pointer is a case of
// its own and is tested directly.
std::optional<std::string> label(const Json& v) { return clean_json_label(&v); }

// ---- clean_json_label ----

TEST(CleanJsonLabel, DropsControlsThenTrimsThenCutsTo40Utf16Units) {
  const std::string letters39(39, 'a');
  const std::string emoji = "\xF0\x9F\x90\xA6";  // U+1F426, two UTF-16 units
  struct Case {
    Json in;
    std::optional<std::string> out;
  };
  // The order of the steps shows in the results. Controls go first, so "  Pro\tplan\n " becomes
  // "Proplan" with no gap. Trimming comes before the cut, or 45 leading blanks would use up all 40
  // units. A character that does not fit whole is left out: 39 letters and a two-unit emoji give
  // 39 units, while 38 letters and the emoji fill 40.
  const Case cases[] = {
      {"  Pro\tplan\n ", "Proplan"},                     // tab and line feed go before trimming
      {"Max\x7F plan", "Max plan"},                      // DEL too
      {"a\xC2\x90z", "a\xC2\x90z"},                      // U+0090 is not below U+0020: kept
      {"\xC2\xA0\xE3\x80\x80Team\xE3\x80\x80", "Team"},  // U+00A0, U+3000 trimmed
      {"Pro\xE3\x80\x80Max", "Pro\xE3\x80\x80Max"},      // inner white space stays
      {"   ", std::nullopt},
      {"\t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(41, 'x'), std::string(40, 'x')},
      {std::string(40, 'x'), std::string(40, 'x')},
      {letters39 + emoji, letters39},  // the emoji would make 41 units
      {std::string(38, 'a') + emoji + "b", std::string(38, 'a') + emoji},
      {std::string(45, ' ') + "Pro" + std::string(45, ' '), "Pro"},  // cut after trimming
      {"caf\xC3", "caf\xEF\xBF\xBD"},  // broken UTF-8 shows as U+FFFD, never split
      {12.5, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({"Pro"}), std::nullopt},
  };
  for (const auto& c : cases) {
    // The replace handler is needed because one input is broken UTF-8, on which a default dump
    // throws.
    SCOPED_TRACE(c.in.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(label(c.in), c.out);
  }
  // A null pointer, unlike the JSON null in the table, means there is no value at all.
  EXPECT_EQ(clean_json_label(nullptr), std::nullopt);
}

TEST(CleanJsonLabel, NeverCutsInsideASurrogatePairOrMultiByteCharacter) {
  const std::string comma = "\xE3\x80\x81";  // U+3001, three bytes, one unit
  std::string in;
  for (int i = 0; i < 50; ++i) in += comma;
  auto out = label(in);
  ASSERT_TRUE(out);
  // The limit counts UTF-16 units, not bytes: 40 of the 50 characters stay, which is 120 bytes.
  EXPECT_EQ(out->size(), 40u * 3);
}

// ---- value_as_f64 and parse_decimal ----

TEST(ValueAsF64, NumbersAndDecimalTexts) {
  struct Case {
    Json in;
    std::optional<double> out;
  };
  // Texts are trimmed and must then be a decimal in full, so "12,5" and "5 5" give none instead of
  // their first number. Overflow gives none but underflow gives 0. Booleans, arrays and objects
  // are never converted.
  const Case cases[] = {
      {42, 42.0},
      {Json(std::uint64_t{18446744073709551615u}), 18446744073709551615.0},
      {-7, -7.0},
      {0.25, 0.25},
      {" 12.5 ", 12.5},
      {"\xC2\xA0"
       "12\xE3\x80\x80",
       12.0},  // Unicode white space is trimmed too
      {"1e3", 1000.0},
      {"-2.5E-1", -0.25},
      {"+5", 5.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-400", 0.0},  // underflow reads as zero
      {"12,5", std::nullopt},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"1e400", std::nullopt},  // overflows to infinity
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"- 5", std::nullopt},
      {"5 5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {".", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object({{"val", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(value_as_f64(&c.in), c.out);
  }
  EXPECT_EQ(value_as_f64(nullptr), std::nullopt);
  // A float that is not finite, as code can build one.
  const Json nan = kNaN;
  // Without a check for finite values this NaN would pass as an ordinary JSON number.
  EXPECT_EQ(value_as_f64(&nan), std::nullopt);
}

TEST(ParseDecimal, SignsZerosAndRange) {
  auto neg_zero = parse_decimal("-0");
  ASSERT_TRUE(neg_zero);
  // The sign bit is read on its own because -0.0 == 0.0 holds, so a plain comparison would miss a
  // lost sign.
  EXPECT_TRUE(std::signbit(*neg_zero));
  auto tiny = parse_decimal("-0.000001e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_TRUE(std::signbit(*tiny));
  // The range is judged on the whole number: 0.001e310 is 1e307 and fits, although 1e310 alone
  // would not.
  EXPECT_EQ(parse_decimal("0.001e310"), 1e307);  // in range once the exponent is counted
  // Overflow comes back as a signed infinity here, whereas value_as_f64 turns it into no value.
  EXPECT_EQ(parse_decimal("-1e400"), -kInf);
  EXPECT_EQ(parse_decimal("1e99999999999999999999"), kInf);  // huge exponents do not wrap
  EXPECT_EQ(parse_decimal("1e-99999999999999999999"), 0.0);
  EXPECT_EQ(parse_decimal(" 1"), std::nullopt);  // no trimming here
  EXPECT_EQ(parse_decimal("1 "), std::nullopt);
  EXPECT_EQ(parse_decimal("++1"), std::nullopt);
}

TEST(ParseFloatText, DecimalsAndNotFiniteWords) {
  struct Case {
    const char* in;
    std::optional<double> out;  // NaN is checked on its own below
  };
  // The words match in any case with at most one sign, but only whole: "infin" and "in" are
  // refused, and blanks are not trimmed.
  const Case cases[] = {
      {"12.5", 12.5},          {"-1e3", -1000.0},      {"1e400", kInf},
      {"inf", kInf},           {"Infinity", kInf},     {"+INF", kInf},
      {"-inf", -kInf},         {"-iNfInItY", -kInf},   {"", std::nullopt},
      {" inf", std::nullopt},  {"inf ", std::nullopt}, {"infin", std::nullopt},
      {"++inf", std::nullopt}, {"nanx", std::nullopt}, {"in", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_float_text(c.in), c.out);
  }
  // NaN equals nothing, itself included, so these texts cannot sit in the table above and are
  // tested with isnan.
  for (const char* in : {"nan", "NaN", "+nan", "-NAN"}) {
    SCOPED_TRACE(in);
    auto n = parse_float_text(in);
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::isnan(*n));
  }
  // parse_decimal itself still refuses them, so value_as_f64 gives none for such texts.
  EXPECT_EQ(parse_decimal("inf"), std::nullopt);
  EXPECT_EQ(parse_decimal("nan"), std::nullopt);
}

// ---- parse_any_date ----

class ParseAnyDate : public ::testing::Test {
 protected:
  // Googletest builds a new fixture object for each test, so every one starts in Berlin time
  // whatever zone the machine uses.
  EnvGuard tz_{"TZ", "Europe/Berlin"};
};

TEST_F(ParseAnyDate, Rfc3339InstantsWithTheirOffset) {
  // The first three texts name one instant: 12:00 at +02:00 and 06:00 at -04:00 are both 10:00
  // UTC. The written offset decides, not the Berlin zone.
  EXPECT_EQ(parse_any_date("2025-07-01T10:00:00Z"), 1751364000000.0);
  EXPECT_EQ(parse_any_date("2025-07-01T12:00:00+02:00"), 1751364000000.0);
  EXPECT_EQ(parse_any_date("2025-07-01T06:00:00-04:00"), 1751364000000.0);
  EXPECT_EQ(parse_any_date("2025-07-01T10:00:00.123456Z"), 1751364000123.0);  // cut to ms
  EXPECT_EQ(parse_any_date("2025-07-01t10:00:00z"), 1751364000000.0);
}

TEST_F(ParseAnyDate, LocalFormsFollowTheTimeZone) {
  // Berlin is two hours ahead in July.
  EXPECT_EQ(parse_any_date("2025-07-01T10:00"), 1751356800000.0);
  EXPECT_EQ(parse_any_date("2025-07-01T10:00:00"), 1751356800000.0);
  EXPECT_EQ(parse_any_date("2025-07-01T10:00:30.5"), 1751356830500.0);
  // The fraction is cut, not rounded: .9999 gives 999 ms, where rounding would move on to the next
  // second.
  EXPECT_EQ(parse_any_date("2025-07-01T10:00:30.9999"), 1751356830999.0);
  {
    EnvGuard tokyo("TZ", "Asia/Tokyo");
    // The same text now reads nine hours before 10:00 UTC, so a change of TZ must take effect
    // between two calls in one process.
    EXPECT_EQ(parse_any_date("2025-07-01T10:00"), 1751364000000.0 - 9 * 3600000.0);
  }
}

TEST_F(ParseAnyDate, ClockChangesSkipOrRepeatLocalTimes) {
  // 2025-03-30 02:00 to 03:00 does not exist in Berlin.
  EXPECT_EQ(parse_any_date("2025-03-30T02:30"), std::nullopt);
  // A skipped time gives none rather than being moved to a neighbouring hour.
  EXPECT_EQ(parse_any_date("2025-03-30T02:30:00"), std::nullopt);
  // 2025-10-26 02:00 to 03:00 happens twice: the earlier one, still on summer time.
  EXPECT_EQ(parse_any_date("2025-10-26T02:30"), 1761438600000.0);
}

// A date without a time is not treated as local midnight, unlike the forms with a time. In Los
// Angeles local midnight would be seven hours later in July.
TEST_F(ParseAnyDate, DateAloneIsMidnightUtcInAnyZone) {
  EXPECT_EQ(parse_any_date("2025-07-01"), 1751328000000.0);
  EnvGuard la("TZ", "America/Los_Angeles");
  EXPECT_EQ(parse_any_date("2025-07-01"), 1751328000000.0);
  EXPECT_EQ(parse_any_date("2024-02-29"), 1709164800000.0);
}

TEST_F(ParseAnyDate, TheWholeTextMustMatchOneForm) {
  // The list covers near misses of each accepted form: missing parts, an offset without its colon,
  // hour 24, minute 60, and dates that do not exist, such as 29 February 2025. One sloppy match
  // would turn malformed text into a wrong instant.
  for (const char* text : {
           "2025-07-01 10:00:00Z",  // a blank in place of the T
           "2025-07-01 10:00",
           " 2025-07-01T10:00:00Z",  // nothing is trimmed
           "2025-07-01T10:00:00Z ",
           " 2025-07-01",
           "2025-07-01\n",
           "2025-07-01T10:00:00+0200",
           "2025-07-01T10",
           "2025-07-01T10:00:",
           "2025-07-01T10:00:00.",
           "2025-07-01T10:00.5",
           "2025-07-01T24:00",
           "2025-07-01T10:60",
           "2025-02-29",
           "2025-13-01",
           "2025-7-1",
           "20250701",
           "",
           "yesterday",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_any_date(text), std::nullopt);
  }
}

// ---- month_key and utc_month_start ----

TEST(MonthKey, UtcMonthOfTheInstant) {
  struct Case {
    std::int64_t ms;
    std::string key;
  };
  // Times before 1970 must round down: -1 ms belongs to December 1969, while division towards zero
  // would give January 1970. Years above 9999 carry a plus sign and negative years a minus. The
  // last good case is the start of 31 December 32767; one day later the key is empty.
  const Case cases[] = {
      {1735689599999, "2024-12"},  // last millisecond of 2024
      {1735689600000, "2025-01"},
      {0, "1970-01"},
      {-1, "1969-12"},
      {-62135596800000, "0001-01"},
      {-62169897600000, "-0001-12"},
      {253402300800000, "+10000-01"},
      {971890876800000, "+32767-12"},  // the date library's last year
      {971890963200000, ""},
      {kI64Max, ""},
      {kI64Min, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(month_key(c.ms), c.key);
  }
}

TEST(UtcMonthStart, FirstSecondOfTheUtcMonth) {
  constexpr std::int64_t kFeb2024 = 1706745600;
  constexpr std::int64_t kMar2024 = 1709251200;
  // Milliseconds go in and seconds come out. An instant exactly on the boundary belongs to the
  // month it starts.
  EXPECT_EQ(utc_month_start(kFeb2024 * 1000), kFeb2024);
  EXPECT_EQ(utc_month_start(1708000000000), kFeb2024);
  EXPECT_EQ(utc_month_start(1709251199999), kFeb2024);  // last millisecond of February
  EXPECT_EQ(utc_month_start(kMar2024 * 1000), kMar2024);
  // One millisecond before 1970 gives the start of December 1969, 31 days or 2678400 s before
  // zero.
  EXPECT_EQ(utc_month_start(-1), -2678400);  // December 1969
  // An instant outside the calendar's range gives 0, which is also the true result for January
  // 1970, so 0 alone does not tell the two apart.
  EXPECT_EQ(utc_month_start(kI64Max), 0);
  EXPECT_EQ(utc_month_start(kI64Min), 0);
}

TEST(UtcMonthStart, NextMonthIsTheStartOf32DaysLater) {
  auto next = [](std::int64_t now) {
    // 2764800000 ms is 32 days. Added to the first of a month of 28 to 31 days, it always lands
    // early in the next one. The inner call matters: 32 days after 31 January 2025 is 4 March,
    // which would skip February.
    return utc_month_start(utc_month_start(now) * 1000 + 2764800000);
  };
  EXPECT_EQ(next(1738324800000), 1738368000);  // 31 January 2025 → 1 February
  EXPECT_EQ(next(1733011200000), 1735689600);  // December 2024 → January 2025
  EXPECT_EQ(next(1706745600000), 1709251200);  // February 2024 (29 days) → March
  EXPECT_EQ(next(1709251199999), 1709251200);
}

// ---- left_percent and kind_for_minutes ----

TEST(LeftPercent, FloorsWithATinyAllowanceAndClamps) {
  struct Case {
    double x;
    std::uint32_t out;
  };
  // The allowance rescues values just under a whole number: 14.9999999995 counts as 15, but 14.99
  // stays 14 and 99.999 stays 99. Results are held to 0 to 100, infinities included, and NaN reads
  // as 0.
  const Case cases[] = {
      {100 - 85.3, 14},
      {100 - 85, 15},
      {-3, 0},
      {250, 100},
      {0.29 * 100, 29},  // 28.999999999999996 would floor to 28
                         // without the allowance
      {14.9999999995, 15},
      {14.99, 14},
      {0, 0},
      {100, 100},
      {99.999, 99},
      {-0.0, 0},
      {kNaN, 0},
      {kInf, 100},
      {-kInf, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(left_percent(c.x), c.out);
  }
}

TEST(KindForMinutes, BoundariesBelongToTheShorterClass) {
  struct Case {
    double mins;
    WindowKind kind;
  };
  // The upper limits are 720, 2880 and 14400 minutes (12 hours, 2 days, 10 days), each still in
  // the shorter class. Minutes may be fractions: 720.5 is already a day window.
  const Case cases[] = {
      {1, WindowKind::s},     {300, WindowKind::s},    {720, WindowKind::s},
      {720.5, WindowKind::d}, {721, WindowKind::d},    {1440, WindowKind::d},
      {2880, WindowKind::d},  {2881, WindowKind::w},   {10080, WindowKind::w},
      {14400, WindowKind::w}, {14401, WindowKind::mo}, {43200, WindowKind::mo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mins);
    EXPECT_EQ(kind_for_minutes(c.mins), c.kind);
  }
}

TEST(WindowKind, Texts) {
  // These short texts are pinned exactly, so renaming an enumerator must not change them.
  EXPECT_EQ(window_kind_text(WindowKind::s), "s");
  EXPECT_EQ(window_kind_text(WindowKind::d), "d");
  EXPECT_EQ(window_kind_text(WindowKind::w), "w");
  EXPECT_EQ(window_kind_text(WindowKind::mo), "mo");
}

// ---- push_window_unless_reset ----

UsageWindow window(std::string id, std::optional<double> resets_at, std::uint32_t left = 50) {
  UsageWindow w;
  w.id = std::move(id);
  w.group_id = "c:main";
  w.resets_at = resets_at;
  // Fixed filler; the tests vary the id, the reset time and the percentage.
  w.mins = 300;
  w.left_pct = left;
  return w;
}

TEST(PushWindowUnlessReset, DropsWindowsWhoseResetHasComeAndKeepsTheRest) {
  // Milliseconds of this size are exact in a double, so now - 1 and now + 1 are distinct from now.
  constexpr double now = 1751364000000;
  std::vector<UsageWindow> list;
  push_window_unless_reset(list, now, window("equal", now));
  push_window_unless_reset(list, now, window("past", now - 1));
  push_window_unless_reset(list, now, window("later", now + 1));
  push_window_unless_reset(list, now, window("none", std::nullopt));
  push_window_unless_reset(list, now, window("nan", kNaN));
  // A reset equal to now counts as come, so "equal" and "past" are gone. The size is asserted
  // first because the checks below index the list, and the kept windows must stay in the order
  // they were pushed.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "later");
  EXPECT_EQ(list[0].resets_at, now + 1);
  EXPECT_EQ(list[0].group_id, "c:main");
  EXPECT_EQ(list[1].id, "none");
  EXPECT_EQ(list[1].resets_at, std::nullopt);
  EXPECT_EQ(list[2].id, "nan");  // kept, without its unreadable reset time
  EXPECT_EQ(list[2].resets_at, std::nullopt);
}

TEST(PushWindowUnlessReset, KeepsTheGroupIdCopyAndCapsThePercentage) {
  std::vector<UsageWindow> list;
  {
    std::string group = "x:codex";
    UsageWindow w = window("x:codex:300", std::nullopt, 150);
    w.group_id = group;
    // No reset time means the window is kept whatever the time is, so 0 serves as now.
    push_window_unless_reset(list, 0, std::move(w));
    // Changing the source string after the push shows that the listed window holds its own text
    // and does not refer to this one.
    group.assign("overwritten");
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].group_id, "x:codex");
  // The 150 passed in is cut to 100 on the way into the list.
  EXPECT_EQ(list[0].left_pct, 100u);
}

}  // namespace
}  // namespace aviary::engine
