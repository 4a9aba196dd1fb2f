/*
 * Reads the rate limits of a Codex answer, either a map of limits by id or a single limit treated
 * as "codex". Each limit is passed to the visit lambda, which adds its two halves as windows and
 * its reached-limit marks to the detail list. The plan and the count of reset credits are picked
 * up beside that.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

namespace {

void add_limit_window(Reading& r, double now_ms, const std::string& limit_id,
                      const json::Json* half, std::optional<std::string> group) {
  // Either half may be absent, in which case the call adds nothing.
  if (half == nullptr || !half->is_object()) return;
  const auto used = conv::number(conv::member(half, "usedPercent"));
  // A half without a length is not a window; the other half stands on its own.
  const auto mins = conv::positive(conv::member(half, "windowDurationMins"));
  if (!used || !mins) return;
  // The length is part of the id, so a 300-minute half of "codex" becomes "x:codex:300". The kind
  // also follows from the length, not from whether the half was primary or secondary.
  push_window_unless_reset(r.windows, now_ms,
                           {.resets_at = conv::epoch_to_ms(conv::member(half, "resetsAt")),
                            .mins = *mins,
                            .id = "x:" + limit_id + ":" + conv::number_text(*mins),
                            .group_id = "x:" + limit_id,
                            .group = std::move(group),
                            .left_pct = left_percent(100 - *used),
                            .kind = kind_for_minutes(*mins)});
}

void add_limit_detail(Reading& r, const json::Json& limit) {
  if (const std::string* t = conv::text(conv::member(&limit, "rateLimitReachedType"))) {
    if (*t == "rate_limit_reached") {
      conv::push_unique_text(r.detail, "rate_limit_reached");
    } else if (t->ends_with("credits_depleted")) {
      conv::push_unique_text(r.detail, "credits_depleted");
    } else if (t->ends_with("usage_limit_reached")) {
      conv::push_unique_text(r.detail, "usage_limit_reached");
    }
  }
  const json::Json* spend = conv::member(&limit, "spendControlReached");
  if (spend != nullptr && spend->is_boolean() && spend->get<bool>()) {
    conv::push_unique_text(r.detail, "spend_control_reached");
  }
}

}  // namespace

Reading codex_reading(const json::Json& value, double now_ms) {
  Reading r;
  const json::Json* single = conv::object_member(&value, "rateLimits");
  // This plan takes precedence; visit fills the plan from a limit only while none is set.
  if (single != nullptr) r.plan = clean_json_label(conv::member(single, "planType"));

  const auto visit = [&](const std::string& limit_id, const json::Json& limit) {
    if (!limit.is_object()) return;
    if (!r.plan) r.plan = clean_json_label(conv::member(&limit, "planType"));
    std::optional<std::string> group;
    // The "codex" limit stays without a group name. Others use their limitName, or the id itself
    // when that gives no label.
    if (limit_id != "codex") {
      group = clean_json_label(conv::member(&limit, "limitName"));
      if (!group) {
        const json::Json id_text(limit_id);
        group = clean_json_label(&id_text);
      }
    }
    add_limit_window(r, now_ms, limit_id, conv::member(&limit, "primary"), group);
    add_limit_window(r, now_ms, limit_id, conv::member(&limit, "secondary"), group);
    add_limit_detail(r, limit);
  };
  // When the map is present, the single limit contributes its plan but no windows or detail, so
  // the same limit is not listed twice.
  if (const json::Json* by_id = conv::object_member(&value, "rateLimitsByLimitId")) {
    // The object keeps its keys in byte order, so the limits are visited in that order.
    for (const auto& entry : by_id->items()) visit(entry.key(), entry.value());
  } else if (single != nullptr) {
    visit("codex", *single);
  }

  const json::Json* resets = conv::object_member(&value, "rateLimitResetCredits");
  // A count of zero adds no balance entry.
  if (const auto count = conv::positive(conv::member(resets, "availableCount"))) {
    r.balances.push_back({"x:resets", std::nullopt, "resets", *count});
  }
  return r;
}

}  // namespace aviary::engine
