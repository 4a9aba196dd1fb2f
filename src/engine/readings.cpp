/*
 * Holds the parsing and rounding rules that turn loosely typed answers into Reading fields.
 * Numbers pass from value_as_f64 to parse_decimal, and dates are tried form by form in
 * parse_any_date. Bad input mostly gives an empty optional instead of an exception, so callers
 * have to test the result. The functions share no changeable state.
 */
#include "engine/readings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "util/text.h"
#include "util/time.h"

namespace aviary::engine {

namespace {

constexpr std::size_t kLabelUnits = 40;
constexpr std::int64_t kMsPerDay = 86'400'000;
// The years that the date library's calendar types hold.
constexpr std::int64_t kMinYear = -32767;
constexpr std::int64_t kMaxYear = 32767;

bool representable(const timeutil::CivilDate& c) {
  return c.year >= kMinYear && c.year <= kMaxYear;
}

// Exactly `count` ASCII digits at `at`.
bool fixed_digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  // Checked before any character is read, so callers may pass a position beyond the end of the
  // text. The output is written only on full success.
  if (s.size() < at + count) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DD" at the start of the text, a real calendar date.
bool read_date(std::string_view s, int& year, int& month, int& day) {
  // The length test has to come first, since it keeps the direct reads of s[4] and s[7] inside the
  // text.
  if (s.size() < 10 || !fixed_digits(s, 0, 4, year) || s[4] != '-' || s[7] != '-' ||
      !fixed_digits(s, 5, 2, month) || !fixed_digits(s, 8, 2, day)) {
    return false;
  }
  return timeutil::valid_date(year, month, day);
}

// "YYYY-MM-DDTHH:MM:SS[.f]" or "YYYY-MM-DDTHH:MM" as a local time, or as UTC.
std::optional<double> parse_local(std::string_view s, NoOffset no_offset) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_date(s, year, month, day) || s.size() < 16 || s[10] != 'T' ||
      !fixed_digits(s, 11, 2, hour) || s[13] != ':' || !fixed_digits(s, 14, 2, minute)) {
    return std::nullopt;
  }
  std::int64_t fraction_ms = 0;
  // Exactly 16 characters is the form without seconds, so seconds and fraction stay 0.
  if (s.size() > 16) {
    if (s[16] != ':' || !fixed_digits(s, 17, 2, second)) return std::nullopt;
    std::size_t i = 19;
    if (i < s.size()) {
      if (s[i] != '.') return std::nullopt;
      ++i;
      int digits = 0;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        // Digits after the third are still consumed but do not count: ".1239" gives 123, cut and
        // not rounded.
        if (digits < 3) fraction_ms = fraction_ms * 10 + (s[i] - '0');
      }
      if (digits == 0 || i != s.size()) return std::nullopt;
      // Short fractions are filled up to milliseconds: ".5" has one digit, so 5 becomes 50 and
      // then 500.
      for (; digits < 3; ++digits) fraction_ms *= 10;
    }
  }
  if (no_offset == NoOffset::utc) {
    const std::int64_t days =
        timeutil::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * kMsPerDay +
                               ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} +
                               fraction_ms);
  }
  const timeutil::CivilTime civil{year,
                                  static_cast<unsigned>(month),
                                  static_cast<unsigned>(day),
                                  static_cast<unsigned>(hour),
                                  static_cast<unsigned>(minute),
                                  static_cast<unsigned>(second)};
  auto resolved = timeutil::resolve_local(civil);
  if (!resolved || resolved->kind == timeutil::LocalKind::nonexistent) return std::nullopt;
  // For a repeated hour unix_ms already is the earlier instant.
  return static_cast<double>(resolved->unix_ms + fraction_ms);
}

}  // namespace

std::string_view window_kind_text(WindowKind kind) {
  switch (kind) {
    case WindowKind::s:
      return "s";
    case WindowKind::d:
      return "d";
    case WindowKind::w:
      return "w";
    case WindowKind::mo:
      return "mo";
  }
  return "mo";  // unreachable for a valid value
}

std::optional<std::string> clean_json_label(const json::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view raw = value->get_ref<const std::string&>();
  // Declared outside the block below because raw may point into it until the copy loop is done.
  std::string repaired;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::decode_utf8_lossy(raw);
    raw = repaired;
  }
  std::string kept;
  kept.reserve(raw.size());
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) kept += c;  // bytes of multi-byte sequences are all >= 0x80
  }
  // Trimming comes after the control characters are dropped, so blanks that stood behind one at
  // either end are removed too.
  const std::string_view trimmed = text::trim_white_space(kept);
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < trimmed.size()) {
    const auto lead = static_cast<unsigned char>(trimmed[end]);
    // The lead byte alone gives the sequence length. This relies on the repair above: with broken
    // UTF-8 the step could pass the end of the text.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    // A pair is taken whole or not at all. With 39 units used, a character outside the BMP would
    // make 41, so the label ends at 39.
    if (units + width > kLabelUnits) break;
    units += width;
    end += length;
  }
  if (end == 0) return std::nullopt;
  return std::string(trimmed.substr(0, end));
}

std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is consumed here because std::from_chars rejects a leading plus. A second sign fails
  // later, as no digit follows the first.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t body = i;
  // Decimal place of the first significant digit, to tell overflow from underflow below.
  std::int64_t magnitude = 0;
  bool significant = false;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (text[i] != '0') significant = true;
    // For "123" magnitude ends at 3. For "0.001" it ends at -2, one step down for each zero
    // between the point and the 1.
    if (significant) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (!significant && text[i] == '0') --magnitude;
      if (text[i] != '0') significant = true;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    std::size_t exp_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++exp_digits) {
      // The exponent stops growing once it has reached a million, so a very long one cannot
      // overflow the integer, yet all its digits are still consumed.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const char* first = text.data() + body;
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both directions with the same error. "1e400" has magnitude 1 and exponent
    // 400, a positive sum, so it is an overflow; "1e-400" sums to -399 and becomes zero.
    value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_float_text(std::string_view text) {
  if (auto n = parse_decimal(text)) return n;
  std::string_view word = text;
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  const std::string lower = text::ascii_lower(word);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = HUGE_VAL;
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> value_as_f64(const json::Json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> out;
  if (value->is_number()) {
    out = value->get<double>();
  } else if (value->is_string()) {
    out = parse_decimal(text::trim_white_space(value->get_ref<const std::string&>()));
  }
  // parse_decimal may return an infinity, as for the string "1e999"; here that counts as no
  // number.
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

std::optional<double> parse_any_date(std::string_view text, NoOffset no_offset) {
  // RFC 3339 allows a blank for the T, but none of the forms here does.
  if (text.size() > 10 && text[10] != ' ') {
    if (auto ms = timeutil::parse_rfc3339(text)) return static_cast<double>(*ms);
  }
  if (auto local = parse_local(text, no_offset)) return local;
  int year = 0, month = 0, day = 0;
  if (text.size() == 10 && read_date(text, year, month, day)) {
    return static_cast<double>(
        timeutil::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
        kMsPerDay);
  }
  return std::nullopt;
}

std::string month_key(std::int64_t unix_ms) {
  const timeutil::CivilDate c = timeutil::utc_date(unix_ms);
  // Tested before formatting, which also keeps the year small enough for the cast to int and for
  // the buffer.
  if (!representable(c)) return {};
  char buf[24];
  if (c.year >= 0 && c.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(c.year), c.month);
  } else {
    // Years beyond four digits carry their sign.
    std::snprintf(buf, sizeof buf, "%c%04d-%02u", c.year < 0 ? '-' : '+',
                  static_cast<int>(c.year < 0 ? -c.year : c.year), c.month);
  }
  return buf;
}

std::int64_t utc_month_start(std::int64_t unix_ms) {
  const timeutil::CivilDate c = timeutil::utc_date(unix_ms);
  if (!representable(c)) return 0;
  // Day 1 replaces the day of the month, and whole days are turned into seconds, not milliseconds
  // as elsewhere here. Any instant in January 1970 gives 0 and any in February 1970 gives 31 *
  // 86400 = 2678400.
  return timeutil::days_from_civil(c.year, c.month, 1) * 86'400;
}

std::uint32_t left_percent(double x) {
  // The small addition absorbs floating-point error: 29.9999999999 becomes 30 instead of 29, while
  // 29.9 stays 29.
  const double v = std::floor(x + 0.000000001);
  // Written as a negated comparison because every comparison with not-a-number is false; v <= 0
  // would let it through to the cast.
  if (!(v > 0)) return 0;  // also not-a-number
  if (v >= 100) return 100;
  return static_cast<std::uint32_t>(v);
}

WindowKind kind_for_minutes(double minutes) {
  // The upper bounds belong to the shorter class. Five hours (300) give s, one day (1440) d, seven
  // days (10080) w and thirty days (43200) mo.
  if (minutes <= 720) return WindowKind::s;
  if (minutes <= 2880) return WindowKind::d;
  if (minutes <= 14400) return WindowKind::w;
  return WindowKind::mo;
}

void push_window_unless_reset(std::vector<UsageWindow>& windows, double now_ms,
                              UsageWindow window) {
  if (window.resets_at && now_ms >= *window.resets_at) return;
  // After the return above, the inner comparison can only fail when one of the two times is not a
  // number.
  if (window.resets_at && !(*window.resets_at > now_ms)) window.resets_at.reset();
  if (window.left_pct > 100) window.left_pct = 100;  // also for windows not built by left_percent
  windows.push_back(std::move(window));
}

}  // namespace aviary::engine
