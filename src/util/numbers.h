#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace aviary::num {

// A double as a 64-bit integer: the fraction cut off, values beyond the range clamped to its
// ends, not-a-number as 0. A plain cast of an out-of-range value is undefined.
inline std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace aviary::num
