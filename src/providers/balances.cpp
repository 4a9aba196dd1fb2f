#include "engine/shapes.h"
#include "providers/answer_fields.h"
#include "providers/readers.h"

namespace aviary::providers {

using namespace fields;

Result<json::Json> deepseek_answer(const Answer& answer, std::string_view) {
  if (answer.status == 401 || answer.status == 403) return err("DeepSeek key not accepted");
  if (answer.status != 200) return err(http_failure_text("deepseek", answer));
  const json::Json* infos = member(&answer.body, "balance_infos");
  if (infos == nullptr || !infos->is_array()) {
    return err(keyed_unexpected_text("deepseek", answer.body));
  }
  json::Json balances = json::Json::array();
  for (const auto& info : *infos) {
    if (!info.is_object()) continue;
    auto currency = currency_code(member(&info, "currency"));
    auto total = engine::value_as_f64(member(&info, "total_balance"));
    if (!currency || !total) continue;
    balances.push_back(
        {{"currency", *currency},
         {"total", *total},
         {"granted", or_null(engine::value_as_f64(member(&info, "granted_balance")))},
         {"topped_up", or_null(engine::value_as_f64(member(&info, "topped_up_balance")))}});
  }
  if (balances.empty() && !infos->empty()) {
    return err(keyed_unexpected_text("deepseek", answer.body));
  }
  const json::Json* available = member(&answer.body, "is_available");
  return json::Json{
      {"is_available", available != nullptr && available->is_boolean() ? *available : nullptr},
      {"balances", std::move(balances)}};
}

std::optional<engine::Reading> deepseek_reading(const json::Json& value, double) {
  engine::Reading r;
  if (!value.is_object()) return r;
  if (const json::Json* balances = member(&value, "balances"); balances && balances->is_array()) {
    for (const auto& b : *balances) {
      const std::string* currency = text(member(&b, "currency"));
      const auto total = finite_number(member(&b, "total"));
      if (currency == nullptr || !total) continue;
      r.balances.push_back({"deepseek:" + *currency, *currency, "money", *total});
    }
  }
  const json::Json* available = member(&value, "is_available");
  if (available != nullptr && available->is_boolean() && !available->get<bool>()) {
    r.detail.emplace_back("credits_depleted");
  }
  return r;
}

Result<json::Json> kimi_answer(const Answer& answer, std::string_view region) {
  if (answer.status == 200) {
    if (const json::Json* code = member(&answer.body, "code"); nonzero_integer(code)) {
      return err("kimi: error " + engine::clean_field_name(json::write(*code)));
    }
  }
  if (answer.status == 401 || answer.status == 403) return err("Kimi key not accepted");
  if (answer.status != 200) return err(http_failure_text("kimi", answer));
  const json::Json* data = object_member(&answer.body, "data");
  const auto available = finite_number(member(data, "available_balance"));
  if (!available) return err(keyed_unexpected_text("kimi", answer.body));
  return json::Json{{"available", *available},
                    {"voucher", or_null(finite_number(member(data, "voucher_balance")))},
                    {"cash", or_null(finite_number(member(data, "cash_balance")))},
                    {"currency", region == "cn" ? "CNY" : "USD"}};
}

std::optional<engine::Reading> kimi_reading(const json::Json& value, double) {
  engine::Reading r;
  const auto available = finite_number(member(&value, "available"));
  const std::string* currency = text(member(&value, "currency"));
  if (!available || currency == nullptr) return r;
  r.balances.push_back({"kimi:balance", *currency, "money", *available});
  if (*available <= 0) r.detail.emplace_back("credits_depleted");
  return r;
}

}  // namespace aviary::providers
