#include <cmath>

#include "engine/shapes.h"
#include "providers/answer_fields.h"
#include "providers/readers.h"

namespace aviary::providers {

using namespace fields;

namespace {

// Plain numbers above 0; above 10^12 they are already milliseconds, else seconds.
json::Json time_value(const json::Json* v) {
  const auto n = finite_number(v);
  if (!n || *n <= 0) return nullptr;
  return *n > 1e12 ? *n : *n * 1000;
}

bool is_general(std::string_view name) { return ascii_lower(name) == "general"; }

}  // namespace

Result<json::Json> minimax_answer(const Answer& answer, std::string_view) {
  if (answer.status == 200) {
    const json::Json* code = member(object_member(&answer.body, "base_resp"), "status_code");
    if (nonzero_integer(code)) {
      const std::string digits = json::write(*code);
      if (digits == "1004" || digits == "2049") return err("MiniMax key not accepted");
      return err("minimax: error " + engine::clean_field_name(digits));
    }
  }
  if (answer.status == 401 || answer.status == 403) return err("MiniMax key not accepted");
  if (answer.status != 200) return err(http_failure_text("minimax", answer));
  const json::Json* remains = member(&answer.body, "model_remains");
  if (remains == nullptr || !remains->is_array()) {
    return err(keyed_unexpected_text("minimax", answer.body));
  }
  json::Json buckets = json::Json::array();
  for (const auto& m : *remains) {
    if (!m.is_object()) continue;
    auto name = engine::clean_json_label(member(&m, "model_name"));
    const auto five = finite_number(member(&m, "current_interval_remaining_percent"));
    const auto week = finite_number(member(&m, "current_weekly_remaining_percent"));
    if (!name || (!five && !week)) continue;
    buckets.push_back({{"name", std::move(*name)},
                       {"five", or_null(five)},
                       {"five_start", time_value(member(&m, "start_time"))},
                       {"five_end", time_value(member(&m, "end_time"))},
                       {"week", or_null(week)},
                       {"week_end", time_value(member(&m, "weekly_end_time"))}});
  }
  if (buckets.empty() && !remains->empty()) {
    return err(keyed_unexpected_text("minimax", answer.body));
  }
  json::Json plan = nullptr;
  for (const char* key : {"current_subscribe_title", "plan_name", "plan"}) {
    if (auto label = engine::clean_json_label(member(&answer.body, key))) {
      plan = std::move(*label);
      break;
    }
  }
  return json::Json{{"plan", std::move(plan)}, {"buckets", std::move(buckets)}};
}

std::optional<engine::Reading> minimax_reading(const json::Json& value, double now_ms) {
  engine::Reading r;
  r.plan = engine::clean_json_label(member(&value, "plan"));
  const json::Json* buckets = member(&value, "buckets");
  if (buckets == nullptr || !buckets->is_array()) return r;
  for (const auto& b : *buckets) {
    const std::string* name = text(member(&b, "name"));
    if (name == nullptr) continue;
    const std::string group_id = "minimax:" + *name;
    const std::optional<std::string> group =
        is_general(*name) ? std::nullopt : engine::clean_json_label(member(&b, "name"));
    if (const auto five = finite_number(member(&b, "five"))) {
      const auto start = finite_number(member(&b, "five_start"));
      const auto end = finite_number(member(&b, "five_end"));
      const double mins = start && end && *end > *start ? std::round((*end - *start) / 60000) : 300;
      engine::push_window_unless_reset(r.windows, now_ms,
                                       {.resets_at = end,
                                        .mins = mins,
                                        .id = group_id + ":5h",
                                        .group_id = group_id,
                                        .group = group,
                                        .left_pct = engine::left_percent(*five),
                                        .kind = engine::WindowKind::s});
    }
    if (const auto week = finite_number(member(&b, "week"))) {
      engine::push_window_unless_reset(r.windows, now_ms,
                                       {.resets_at = finite_number(member(&b, "week_end")),
                                        .mins = 10080.0,
                                        .id = group_id + ":w",
                                        .group_id = group_id,
                                        .group = group,
                                        .left_pct = engine::left_percent(*week),
                                        .kind = engine::WindowKind::w});
    }
  }
  return r;
}

}  // namespace aviary::providers
