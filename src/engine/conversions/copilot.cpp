#include "engine/conversions/conversions.h"
#include "util/numbers.h"

#include <cstdint>
#include <limits>

namespace aviary::engine {

namespace {

constexpr std::int64_t kThirtyTwoDaysMs = 2'764'800'000;

// The conversion's float time back as whole ms, clamped into the 64-bit range.
std::int64_t whole_ms(double now_ms) { return num::saturate_i64(std::floor(now_ms)); }

std::optional<double> used_of(const json::Json& value, std::string_view key) {
  const json::Json* figures = conv::object_member(&value, key);
  if (figures == nullptr) return std::nullopt;
  return value_as_f64(conv::member(figures, "used"));
}

}  // namespace

Reading copilot_reading(const json::Json& value, double now_ms) {
  Reading r;
  if (!std::isfinite(now_ms)) return r;
  const std::int64_t now = whole_ms(now_ms);
  // A reading of an earlier month says nothing of this one: empty, but still a reading.
  const std::string* month = conv::text(conv::member(&value, "month"));
  if (month == nullptr || *month != month_key(now)) return r;

  const auto credits = used_of(value, "ai_credits");
  if (credits) r.used.push_back({"copilot:ai-credits", "ai_credits", *credits, WindowKind::mo});
  // Zero premium requests next to AI credits would only clutter the card; alone it is the figure.
  const auto premium = used_of(value, "premium_requests");
  if (premium && (*premium > 0 || !credits)) {
    r.used.push_back({"copilot:premium-requests", "premium_requests", *premium, WindowKind::mo});
  }
  if (r.used.empty()) return r;

  const std::int64_t this_month_ms = utc_month_start(now) * 1000;
  const auto next_month_ms =
      static_cast<double>(utc_month_start(this_month_ms + kThirtyTwoDaysMs) * 1000);
  if (next_month_ms > now_ms) r.renews_at = next_month_ms;
  return r;
}

}  // namespace aviary::engine
