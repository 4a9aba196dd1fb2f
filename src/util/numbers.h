#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace aviary::num {

// A double as an integer of type Int: the fraction cut off, values beyond the range clamped to
// its ends, not-a-number as 0. A plain cast of an out-of-range value is undefined.
template <class Int>
constexpr Int saturate_cast(double v) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(v)) return 0;
  // The largest value of a 64-bit type rounds up to 2^63 as a double, hence >= and <=.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= kLow) return std::numeric_limits<Int>::min();
  if (v >= kHigh) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline std::int64_t saturate_i64(double v) { return saturate_cast<std::int64_t>(v); }

}  // namespace aviary::num
