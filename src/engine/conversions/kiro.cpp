/*
 * Gives a Kiro answer one monthly credit window, with bonus and overage figures beside it. The
 * share left comes from the credit counts or, failing those, from a ready-made gauge; the other
 * figures are read whether or not there is a window.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

Reading kiro_reading(const json::Json& value, double now_ms) {
  Reading r;
  r.plan = clean_json_label(conv::member(&value, "plan"));

  std::optional<std::uint32_t> left;
  const auto used = conv::number(conv::member(&value, "used"));
  const auto limit = conv::positive(conv::member(&value, "limit"));
  // The counts win when both are usable: 30 used of 120 leaves 75 percent. A missing or zero limit
  // leads to the gauge, which counts what is used, so a gauge of 30 leaves 70.
  if (used && limit) {
    left = left_percent((*limit - *used) / *limit * 100);
  } else if (const auto gauge = conv::number(conv::member(&value, "gauge_pct"))) {
    left = left_percent(100 - *gauge);
  }

  const auto resets_at = conv::number(conv::member(&value, "resets_at"));  // already ms
  if (left) {
    push_window_unless_reset(r.windows, now_ms,
                             {.resets_at = resets_at,
                              .mins = std::nullopt,
                              .id = "kiro:credits",
                              .group_id = "kiro:main",
                              .group = std::nullopt,
                              .left_pct = *left,
                              .kind = WindowKind::mo});
    // Once the period has reset the credits are back; only a listed window can be depleted.
    if (*left == 0 && !r.windows.empty()) r.detail.emplace_back("credits_depleted");
  }

  const auto bonus_used = conv::number(conv::member(&value, "bonus_used"));
  const auto bonus_limit = conv::number(conv::member(&value, "bonus_limit"));
  if (bonus_used && bonus_limit) {
    // Rounding to four decimals removes float noise from the subtraction. A bonus used beyond its
    // limit is shown as 0 instead of a negative amount, and a spent bonus stays listed.
    const double amount = std::max(0.0, conv::round_to(*bonus_limit - *bonus_used, 10000));
    r.balances.push_back({"kiro:bonus", std::nullopt, "credits", amount});
  }

  if (const auto overage = conv::number(conv::member(&value, "overage_used"))) {
    r.used.push_back({"kiro:overage", "credits", *overage, WindowKind::mo});
  }

  if (resets_at && *resets_at > now_ms) r.renews_at = resets_at;
  return r;
}

}  // namespace aviary::engine
