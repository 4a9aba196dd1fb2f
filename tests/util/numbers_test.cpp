#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace aviary::num {
namespace {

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

}  // namespace
}  // namespace aviary::num
