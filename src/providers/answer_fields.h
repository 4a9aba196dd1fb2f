#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "engine/conversions/conversions.h"
#include "util/json_write.h"
#include "util/text.h"

// Field readers the keyed answer readers share, on top of the usage engine's.
namespace aviary::providers::fields {

using engine::conv::member;
using engine::conv::object_member;
using engine::conv::text;

// A JSON number of any kind, finite only; texts do not count.
inline std::optional<double> finite_number(const json::Json* v) {
  auto n = engine::conv::number(v);
  if (n && std::isfinite(*n)) return n;
  return std::nullopt;
}

inline json::Json or_null(std::optional<double> v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}

using aviary::text::ascii_lower;

// A whole JSON number other than 0 (floats such as 5.0 do not count).
inline bool nonzero_integer(const json::Json* v) {
  if (v == nullptr || !v->is_number_integer()) return false;
  return v->is_number_unsigned() ? v->get<std::uint64_t>() != 0 : v->get<std::int64_t>() != 0;
}

}  // namespace aviary::providers::fields
