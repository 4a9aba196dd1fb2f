/*
 * Checks the conversion of doubles to integers that must give a defined result for any input. The
 * fraction is dropped toward zero, values outside the target range stop at its nearest end, and
 * NaN becomes 0. The second test runs each input through three integer types, so one row shows
 * where their ranges part.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace aviary::num {
namespace {

// Cutting is toward zero, not down: -2.9 gives -2. 9.3e18 lies just past 2^63, about 9.22e18, so
// it is clamped.
TEST(SaturateI64, CutsTheFractionAndClampsAtBothEnds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double in;
    std::int64_t out;
  };
  const Case cases[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {1e15, 1'000'000'000'000'000},
      {9.3e18, kMax},
      {-9.3e18, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(saturate_i64(c.in), c.out);
  }
}

// The int64 maximum cannot be held by a double: its literal rounds up to 2^63, already out of
// range, where a plain cast would be undefined. The row after it is 2^63 - 1024, the largest
// double below that, and must pass unchanged. For the unsigned type negative values end at 0.
TEST(SaturateCast, HoldsEveryDoubleToTheRangeOfEachType) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  using I64 = std::numeric_limits<std::int64_t>;
  using I32 = std::numeric_limits<std::int32_t>;
  using U32 = std::numeric_limits<std::uint32_t>;
  struct Case {
    double v;
    std::int64_t i64;
    std::int32_t i32;
    std::uint32_t u32;
  };
  const Case cases[] = {
      {0.0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {2.9, 2, 2, 2},
      {-2.9, -2, -2, 0},
      {kNaN, 0, 0, 0},
      {-kNaN, 0, 0, 0},
      {kInf, I64::max(), I32::max(), U32::max()},
      {-kInf, I64::min(), I32::min(), 0},
      {1e300, I64::max(), I32::max(), U32::max()},
      {-1e300, I64::min(), I32::min(), 0},
      {9223372036854775807.0, I64::max(), I32::max(), U32::max()},  // 2^63 as a double
      {9223372036854774784.0, 9223372036854774784, I32::max(), U32::max()},
      {-9223372036854775808.0, I64::min(), I32::min(), 0},
      {2147483647.5, 2147483647, I32::max(), 2147483647},
      {-2147483648.9, -2147483648, I32::min(), 0},
      {4294967295.5, 4294967295, I32::max(), U32::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_cast<std::int64_t>(c.v), c.i64) << c.v;
    EXPECT_EQ(saturate_cast<std::int32_t>(c.v), c.i32) << c.v;
    EXPECT_EQ(saturate_cast<std::uint32_t>(c.v), c.u32) << c.v;
  }
}

}  // namespace
}  // namespace aviary::num
