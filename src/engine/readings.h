#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace aviary::engine {

// The length class of a window; also the period of spend and used amounts.
enum class WindowKind : std::uint8_t { s = 0, d = 1, w = 2, mo = 3 };

// "s", "d", "w" or "mo".
std::string_view window_kind_text(WindowKind kind);

struct UsageWindow {
  std::optional<double> resets_at;  // Unix ms
  std::optional<double> mins;
  std::string id;                    // "c:5h", "kiro:credits", ...
  std::string group_id;              // "c:main", "x:<limit id>", ...
  std::optional<std::string> group;  // display label; none for the main group
  std::uint32_t left_pct = 0;        // 0..100
  WindowKind kind = WindowKind::s;

  bool operator==(const UsageWindow&) const = default;
};

struct Balance {
  std::string id;
  std::optional<std::string> currency;
  std::string unit;  // "credits", "resets" or "money"
  double amount = 0;

  bool operator==(const Balance&) const = default;
};

struct Spend {
  std::string id;
  std::string currency;
  double amount = 0;
  std::optional<WindowKind> period;

  bool operator==(const Spend&) const = default;
};

struct UsedAmount {
  std::string id;
  std::string unit;  // "ai_credits", "premium_requests" or "credits"
  double amount = 0;
  std::optional<WindowKind> period;

  bool operator==(const UsedAmount&) const = default;
};

// One source answer in the shape that every card shows.
struct Reading {
  std::optional<double> renews_at;  // Unix ms
  std::vector<UsageWindow> windows;
  std::vector<Balance> balances;
  std::vector<Spend> spend;
  std::vector<UsedAmount> used;
  std::vector<std::string> detail;  // "credits_depleted", "rate_limit_reached", ...
  std::optional<std::string> plan;

  bool operator==(const Reading&) const = default;
};

// The optional JSON values below are pointers: null stands for an absent field.

// A text that a card may show: control characters and DEL dropped, White_Space trimmed, cut to
// 40 UTF-16 units on a character boundary. None for a non-string or when nothing is left.
std::optional<std::string> clean_json_label(const json::Json* value);

// A JSON number, or a string holding a decimal number (White_Space around it allowed). None for
// anything else and for results that are not finite.
std::optional<double> value_as_f64(const json::Json* value);

// The whole text as a decimal number: optional sign, digits with an optional fraction, optional
// exponent; no blanks, no "inf" or "nan". Overflow gives an infinity, underflow a zero.
std::optional<double> parse_decimal(std::string_view text);

// parse_decimal, and also "inf", "infinity" and "nan" in any case after the optional sign, as the
// float readers of other tools write them. For readers whose rule then maps these to a value.
std::optional<double> parse_float_text(std::string_view text);

// Unix ms of an RFC 3339 time with offset; else of a local "YYYY-MM-DDTHH:MM:SS[.f]" or
// "YYYY-MM-DDTHH:MM" in the zone that TZ names (a time skipped by a clock change gives none, a
// repeated one the earlier instant); else of "YYYY-MM-DD" at 00:00 UTC. The whole text must
// match; nothing is trimmed.
// How a date-time without an offset is read: in the zone that TZ names, or as UTC where the
// source's own answers say their times are UTC (OpenRouter, Anthropic's cost report).
enum class NoOffset { local, utc };
std::optional<double> parse_any_date(std::string_view text, NoOffset no_offset = NoOffset::local);

// "YYYY-MM" of the UTC month; empty outside the years the date library can represent.
std::string month_key(std::int64_t unix_ms);
// Unix seconds of 00:00 UTC on the first of that month; 0 outside the representable years.
std::int64_t utc_month_start(std::int64_t unix_ms);

// floor(x + 1e-9) clamped to 0..100; not-a-number gives 0.
std::uint32_t left_percent(double x);

// s up to 720 minutes, d up to 2880, w up to 14400, else mo. Meant for lengths above 0.
WindowKind kind_for_minutes(double minutes);

// Appends the window unless its reset time is at or before `now_ms`. A reset time that is not
// after `now_ms` in any other way (not a number) is dropped and the window kept without it.
void push_window_unless_reset(std::vector<UsageWindow>& windows, double now_ms, UsageWindow window);

}  // namespace aviary::engine
