/*
 * Builds at most one window from a Grok answer, plus the plan and the renewal time. grok_shape
 * first settles kind, length and id label from the period's name and its start and end;
 * parse_grok_period then adds the window if a used percentage is there too. Plan and renewal do
 * not depend on that window.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

namespace {

struct GrokShape {
  WindowKind kind;
  std::optional<double> mins;
  std::string label;
};

// Kind, length and id label of the period; none when neither the name nor the length tells.
std::optional<GrokShape> grok_shape(const json::Json& value) {
  std::optional<double> length;
  const auto start = conv::number(conv::member(&value, "periodStart"));
  const auto end = conv::number(conv::member(&value, "periodEnd"));
  if (start && end) {
    // A span of 604800 seconds gives 10080 minutes. A span that is reversed or rounds to zero
    // leaves the length unset.
    const double m = std::round((*end - *start) / 60);  // seconds to whole minutes
    if (m > 0) length = m;
  }
  const std::string* period = conv::text(conv::member(&value, "period"));
  const std::string_view name = period != nullptr ? std::string_view(*period) : "";
  // A known name decides kind and label, yet a measured length still replaces the usual one.
  // Months vary, so "monthly" has no default and its length may stay empty.
  if (name == "daily") return GrokShape{WindowKind::d, length ? *length : 1440.0, "d"};
  if (name == "weekly") return GrokShape{WindowKind::w, length ? *length : 10080.0, "w"};
  if (name == "monthly") return GrokShape{WindowKind::mo, length, "mo"};
  if (!length) return std::nullopt;
  // Without a known name the length makes the label: 300 gives "5h", and 10080 gives "w", the same
  // id as a named weekly period. Any other length is written out, so 1440 gives "g:1440" and not
  // "g:d".
  const std::string label = *length == 300     ? "5h"
                            : *length == 10080 ? "w"
                                               : conv::number_text(*length);
  return GrokShape{kind_for_minutes(*length), length, label};
}

// parse_grok_period: the whole Grok answer.
Reading parse_grok_period(const json::Json& value, double now_ms) {
  Reading r;
  const auto end_ms = conv::epoch_to_ms(conv::member(&value, "periodEnd"));
  const auto used = conv::number(conv::member(&value, "usedPercent"));
  if (auto shape = grok_shape(value); shape && used) {
    push_window_unless_reset(r.windows, now_ms,
                             {.resets_at = end_ms,
                              .mins = shape->mins,
                              .id = "g:" + shape->label,
                              .group_id = "g:main",
                              .group = std::nullopt,
                              .left_pct = left_percent(100 - *used),
                              .kind = shape->kind});
  }
  r.plan = clean_json_label(conv::member(&value, "tier"));
  if (end_ms && *end_ms > now_ms) r.renews_at = end_ms;
  return r;
}

}  // namespace

Reading grok_reading(const json::Json& value, double now_ms) {
  return parse_grok_period(value, now_ms);
}

}  // namespace aviary::engine
