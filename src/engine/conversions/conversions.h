#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/readings.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace aviary::engine {

// The built-in conversions, one per source: the reader's answer object and the time of the
// conversion in Unix ms give the reading. A value that is not an object gives an empty reading;
// payload_to_gauges hands them objects only.
Reading claude_reading(const json::Json& value, double now_ms);       // "c"
Reading codex_reading(const json::Json& value, double now_ms);        // "x"
Reading antigravity_reading(const json::Json& value, double now_ms);  // "a"
Reading manus_reading(const json::Json& value, double now_ms);        // "m"
Reading grok_reading(const json::Json& value, double now_ms);         // "g"
Reading kiro_reading(const json::Json& value, double now_ms);
Reading jetbrains_reading(const json::Json& value, double now_ms);
Reading copilot_reading(const json::Json& value, double now_ms);

// Field readers shared by the conversions. Null stands for an absent field throughout.
namespace conv {

using json::member;
using json::object_member;

// A JSON number of any kind as a float; texts do not count.
inline std::optional<double> number(const json::Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

inline std::optional<double> positive(const json::Json* value) {
  const auto v = number(value);
  if (v && *v > 0) return v;
  return std::nullopt;
}

inline const std::string* text(const json::Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

// Unix ms from seconds or ms: values above 10^12 already are ms.
inline std::optional<double> epoch_to_ms(const json::Json* value) {
  const auto v = number(value);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v > 1e12 ? *v : *v * 1000;
}

// 300 for a whole number, else the shortest decimal without exponent (1.5).
inline std::string number_text(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 9e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[400];  // room for the longest fixed form of a double
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

inline void push_unique_text(std::vector<std::string>& list, std::string_view t) {
  for (const auto& have : list) {
    if (have == t) return;
  }
  list.emplace_back(t);
}

// Rounds to 1/scale, halves away from zero.
inline double round_to(double v, double scale) { return std::round(v * scale) / scale; }

}  // namespace conv

}  // namespace aviary::engine
