#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/readings.h"
#include "providers/keyed.h"
#include "util/json_write.h"
#include "util/result.h"

// The answer readers and reading builders of the keyed-provider rows. A reader turns one HTTP
// answer into the row's value object or an error text; the builder turns a stored value object
// into the source's reading. Values never appear in error texts.
namespace aviary::providers {

Result<json::Json> openrouter_answer(const Answer& answer, std::string_view region);
std::optional<engine::Reading> openrouter_reading(const json::Json& value, double now_ms);

Result<json::Json> deepseek_answer(const Answer& answer, std::string_view region);
std::optional<engine::Reading> deepseek_reading(const json::Json& value, double now_ms);

// The region picks the currency: "cn" answers are in CNY, the others in USD.
Result<json::Json> kimi_answer(const Answer& answer, std::string_view region);
std::optional<engine::Reading> kimi_reading(const json::Json& value, double now_ms);

Result<json::Json> minimax_answer(const Answer& answer, std::string_view region);
std::optional<engine::Reading> minimax_reading(const json::Json& value, double now_ms);

// The organisation cost reports of the current UTC month, one page of daily buckets.
std::string openai_cost_query(std::int64_t now_ms);
std::string anthropic_cost_query(std::int64_t now_ms);
Result<json::Json> openai_costs_answer(const Answer& answer, std::string_view region);
Result<json::Json> anthropic_costs_answer(const Answer& answer, std::string_view region);
// Spend entries of a month-costs object, only while its month is the month of `now_ms`.
engine::Reading month_costs_reading(std::string_view row, const json::Json& value, double now_ms);
std::optional<engine::Reading> openai_reading(const json::Json& value, double now_ms);
std::optional<engine::Reading> anthropic_reading(const json::Json& value, double now_ms);

}  // namespace aviary::providers
