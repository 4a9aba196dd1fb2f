/*
 * Makes up to two windows from a Manus answer, one for the credits refreshed daily or weekly and
 * one for the monthly credits, and a balance for the rest. The refresh amount is used twice, for
 * its window and to reduce the total, and the end of the period serves both the monthly window and
 * the renewal time.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

namespace {

// The reader writes 0 for a time it could not read.
std::optional<double> time_ms(const json::Json& value, std::string_view key) {
  const auto ms = conv::epoch_to_ms(conv::member(&value, key));
  // Left as 0, an unread time would pass for a real date in 1970 and make the window look long
  // since reset.
  if (ms && *ms == 0) return std::nullopt;
  return ms;
}

}  // namespace

Reading manus_reading(const json::Json& value, double now_ms) {
  Reading r;
  const auto refresh = conv::number(conv::member(&value, "refresh_credits"));
  if (const auto max = conv::positive(conv::member(&value, "max_refresh_credits"));
      refresh && max) {
    const std::string* interval = conv::text(conv::member(&value, "refresh_interval"));
    // A missing or unknown interval counts as daily.
    const bool weekly = interval != nullptr && *interval == "weekly";
    push_window_unless_reset(r.windows, now_ms,
                             {.resets_at = time_ms(value, "next_refresh_time"),
                              .mins = weekly ? 10080.0 : 1440.0,
                              .id = "m:refresh",
                              .group_id = "m:main",
                              .group = std::nullopt,
                              .left_pct = left_percent(*refresh / *max * 100),
                              .kind = weekly ? WindowKind::w : WindowKind::d});
  }

  const auto period_end = time_ms(value, "current_period_end");
  const auto periodic = conv::number(conv::member(&value, "periodic_credits"));
  // The maximum must be positive because it is the divisor. No length is given for the window,
  // since months differ.
  if (const auto monthly = conv::positive(conv::member(&value, "pro_monthly_credits"));
      periodic && monthly) {
    push_window_unless_reset(r.windows, now_ms,
                             {.resets_at = period_end,
                              .mins = std::nullopt,
                              .id = "m:month",
                              .group_id = "m:main",
                              .group = std::nullopt,
                              .left_pct = left_percent(*periodic / *monthly * 100),
                              .kind = WindowKind::mo});
  }

  if (const auto total = conv::number(conv::member(&value, "total_credits"))) {
    // The total holds the refresh credits; a total below them cannot, so it stands alone.
    const double amount = refresh && *refresh <= *total ? *total - *refresh : *total;
    r.balances.push_back({"m:credits", std::nullopt, "credits", amount});
  }

  if (period_end && *period_end > now_ms) r.renews_at = period_end;
  return r;
}

}  // namespace aviary::engine
