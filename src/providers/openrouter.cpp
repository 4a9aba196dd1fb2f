/*
 * Turns one OpenRouter key answer into a small value object, and later turns that object into a
 * reading of windows, balances and spend. openrouter_answer does the checking and normalising: it
 * rejects bad statuses and bodies, lower-cases the reset period and converts the reset date to a
 * number. openrouter_reading works from the object alone, so the field names and the lower-case
 * period are a contract between the two. Numbers that were missing travel as null and are tested
 * again on the way out.
 */
#include "providers/answer_fields.h"
#include "providers/readers.h"
#include "util/text.h"

namespace aviary::providers {

using namespace fields;

Result<json::Json> openrouter_answer(const Answer& answer, std::string_view) {
  if (answer.status == 401 || answer.status == 403) return err("OpenRouter key not accepted");
  if (answer.status != 200) return err(http_failure_text("openrouter", answer));
  const json::Json* data = object_member(&answer.body, "data");
  const auto usage = finite_number(member(data, "usage"));
  const auto limit = finite_number(member(data, "limit"));
  // One of the two numbers is enough: a key without a limit still has usage to show. Only a body
  // with neither counts as unexpected.
  if (data == nullptr || (!usage && !limit)) {
    return err(keyed_unexpected_text("openrouter", answer.body));
  }

  json::Json reset = nullptr;
  if (const std::string* reset_text = fields::text(member(data, "limit_reset"))) {
    reset = ascii_lower(aviary::text::trim_white_space(*reset_text));
  }

  // Stays null unless the first key_limit budget carries a date that parses. The break below sits
  // outside the date checks, so a later key_limit entry is not tried.
  json::Json resets_at = nullptr;
  if (const json::Json* budgets = member(data, "budgets"); budgets && budgets->is_array()) {
    for (const auto& b : *budgets) {
      const std::string* scope = fields::text(member(&b, "scope"));
      if (scope == nullptr || *scope != "key_limit") continue;
      if (const std::string* at = fields::text(member(&b, "resets_at"))) {
        if (auto ms = engine::parse_any_date(*at, engine::NoOffset::utc)) resets_at = *ms;
      }
      break;
    }
  }

  return json::Json{
      {"limit", or_null(limit)},
      {"limit_remaining", or_null(finite_number(member(data, "limit_remaining")))},
      {"limit_reset", std::move(reset)},
      {"usage", or_null(usage)},
      {"usage_monthly", or_null(finite_number(member(data, "usage_monthly")))},
      {"resets_at", std::move(resets_at)},
  };
}

std::optional<engine::Reading> openrouter_reading(const json::Json& value, double now_ms) {
  engine::Reading r;
  // A value that is not an object gives an empty reading, not nullopt.
  if (!value.is_object()) return r;
  const auto limit = finite_number(member(&value, "limit"));
  const auto remaining = finite_number(member(&value, "limit_remaining"));
  // The limit must be above zero because it is the divisor below: limit 20 with 5 remaining gives
  // 25 percent left.
  const bool usable = limit && *limit > 0 && remaining;
  const std::string* reset = fields::text(member(&value, "limit_reset"));

  struct Period {
    std::string_view name;
    engine::WindowKind kind;
    std::optional<double> mins;
  };
  // Names must be lower case to match the stored text. A month has no fixed length, hence no
  // minutes.
  static constexpr Period kPeriods[] = {
      {"daily", engine::WindowKind::d, 1440.0},
      {"weekly", engine::WindowKind::w, 10080.0},
      {"monthly", engine::WindowKind::mo, std::nullopt},
  };
  const Period* period = nullptr;
  for (const auto& p : kPeriods) {
    if (reset != nullptr && *reset == p.name) period = &p;
  }

  if (period != nullptr) {
    if (usable) {
      engine::push_window_unless_reset(r.windows, now_ms,
                                       {.resets_at = finite_number(member(&value, "resets_at")),
                                        .mins = period->mins,
                                        .id = "openrouter:key",
                                        .group_id = "openrouter:main",
                                        .group = std::nullopt,
                                        .left_pct = engine::left_percent(*remaining / *limit * 100),
                                        .kind = period->kind});
    }
  } else if (usable) {
    // Without a known reset period there is no window to fill, so the remainder is shown as money
    // left.
    r.balances.push_back({"openrouter:key-left", "USD", "money", *remaining});
  }
  if (usable && *remaining <= 0) r.detail.emplace_back("credits_depleted");
  if (const auto usage = finite_number(member(&value, "usage"))) {
    r.spend.push_back({"openrouter:usage", "USD", *usage, std::nullopt});
  }
  return r;
}

}  // namespace aviary::providers
