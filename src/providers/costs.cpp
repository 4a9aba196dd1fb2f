#include <cmath>
#include <limits>

#include "providers/answer_fields.h"
#include "providers/readers.h"
#include "util/numbers.h"

namespace aviary::providers {

using namespace fields;

namespace {

enum class Row { openai, anthropic };

Result<json::Json> read_costs(Row row, const Answer& answer) {
  const std::string_view id = row == Row::openai ? "openai" : "anthropic";
  const json::Json& body = answer.body;
  if (answer.status == 200) {
    const json::Json* more = member(&body, "has_more");
    if (more != nullptr && more->is_boolean() && more->get<bool>()) {
      return err(std::string(id) + ": unexpected answer, more than one page");
    }
  }
  if (answer.status == 401 || answer.status == 403) {
    return err(row == Row::openai ? "OpenAI key not accepted" : "Anthropic key not accepted");
  }
  if (answer.status != 200) return err(http_failure_text(id, answer));
  const json::Json* data = member(&body, "data");
  if (data == nullptr || !data->is_array()) return err(keyed_unexpected_text(id, body));

  std::optional<double> earliest;  // OpenAI: seconds; Anthropic: milliseconds
  CostList costs;
  for (const auto& bucket : *data) {
    std::optional<double> start;
    if (row == Row::openai) {
      start = finite_number(member(&bucket, "start_time"));
    } else if (const std::string* at = text(member(&bucket, "starting_at"))) {
      start = engine::parse_any_date(*at, engine::NoOffset::utc);
    }
    if (!start) continue;
    if (!earliest || *start < *earliest) earliest = start;
    const json::Json* results = member(&bucket, "results");
    if (results == nullptr || !results->is_array()) continue;
    for (const auto& result : *results) {
      std::optional<double> amount;
      std::optional<std::string> currency;
      if (row == Row::openai) {
        const json::Json* money = object_member(&result, "amount");
        amount = engine::value_as_f64(member(money, "value"));
        currency = currency_code(member(money, "currency"));
      } else {
        amount = engine::value_as_f64(member(&result, "amount"));
        if (amount) *amount /= 100;  // cents
        currency = currency_code(member(&result, "currency"));
      }
      if (amount && currency) add_cost(costs, *currency, *amount);
    }
  }
  if (!earliest) return err(keyed_unexpected_text(id, body));
  if (costs.empty()) costs.emplace_back("USD", 0.0);
  const double ms = row == Row::openai ? *earliest * 1000 : *earliest;
  return build_costs_object(engine::month_key(num::saturate_i64(ms)), costs);
}

}  // namespace

std::string openai_cost_query(std::int64_t now_ms) {
  return "?start_time=" + std::to_string(engine::utc_month_start(now_ms)) +
         "&bucket_width=1d&limit=31";
}

std::string anthropic_cost_query(std::int64_t now_ms) {
  return "?starting_at=" + engine::month_key(now_ms) + "-01T00:00:00Z&bucket_width=1d&limit=31";
}

Result<json::Json> openai_costs_answer(const Answer& answer, std::string_view) {
  return read_costs(Row::openai, answer);
}

Result<json::Json> anthropic_costs_answer(const Answer& answer, std::string_view) {
  return read_costs(Row::anthropic, answer);
}

engine::Reading month_costs_reading(std::string_view row, const json::Json& value, double now_ms) {
  engine::Reading r;
  const std::string* month = text(member(&value, "month"));
  if (month == nullptr || *month != engine::month_key(num::saturate_i64(now_ms))) return r;
  const json::Json* costs = member(&value, "costs");
  if (costs == nullptr || !costs->is_array()) return r;
  for (std::size_t i = 0; i < costs->size(); ++i) {
    const json::Json& entry = (*costs)[i];
    const auto amount = engine::value_as_f64(member(&entry, "amount"));
    const auto currency = currency_code(member(&entry, "currency"));
    if (!amount || !currency) continue;
    std::string id = std::string(row) + ":month";
    if (i > 0) id += ":" + *currency;
    r.spend.push_back({std::move(id), *currency, *amount, engine::WindowKind::mo});
  }
  return r;
}

std::optional<engine::Reading> openai_reading(const json::Json& value, double now_ms) {
  return month_costs_reading("openai", value, now_ms);
}

std::optional<engine::Reading> anthropic_reading(const json::Json& value, double now_ms) {
  return month_costs_reading("anthropic", value, now_ms);
}

}  // namespace aviary::providers
