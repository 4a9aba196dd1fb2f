/*
 * Turns the remaining and total quota of a JetBrains answer into one monthly window, and lists a
 * top-up and a renewal time independently of it.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

Reading jetbrains_reading(const json::Json& value, double now_ms) {
  Reading r;
  const auto resets_at = conv::number(conv::member(&value, "resets_at"));  // already ms

  const auto left = conv::number(conv::member(&value, "left"));
  // Requiring a positive limit keeps the division below from dividing by zero. With 30 left of 120
  // the window shows 25 percent.
  if (const auto limit = conv::positive(conv::member(&value, "limit")); left && limit) {
    const std::uint32_t pct = left_percent(*left / *limit * 100);
    push_window_unless_reset(r.windows, now_ms,
                             {.resets_at = resets_at,
                              .mins = conv::number(conv::member(&value, "mins")),
                              .id = "jetbrains:monthly",
                              .group_id = "jetbrains:main",
                              .group = std::nullopt,
                              .left_pct = pct,
                              .kind = WindowKind::mo});
    // After the refill the quota is back, so a dropped window says nothing of depletion.
    if (pct == 0 && !r.windows.empty()) r.detail.emplace_back("credits_depleted");
  }

  // A top-up of zero or less is not listed. The amount is rounded to two decimals, so 12.346
  // becomes 12.35.
  if (const auto topup = conv::positive(conv::member(&value, "topup_left"))) {
    r.balances.push_back({"jetbrains:topup", std::nullopt, "credits", conv::round_to(*topup, 100)});
  }

  // A reset time that has already passed is not offered as a renewal.
  if (resets_at && *resets_at > now_ms) r.renews_at = resets_at;
  return r;
}

}  // namespace aviary::engine
