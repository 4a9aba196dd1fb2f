/*
 * Runs compare_versions over one table of version pairs and checks the exact result, or an empty
 * optional when either text is not a version. The rows don't depend on each other, so a further
 * rule needs just another row in its group.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace aviary::update {
namespace {

TEST(CompareVersions, FollowsSemanticVersionPrecedence) {
  struct Case {
    std::string_view a, b;
    // 1 when a is newer, -1 when b is, 0 for equal precedence; another positive number, such as 2,
    // would fail.
    std::optional<int> want;
  };
  // Two rows mark the range of a number: 18446744073709551615 is 2^64 - 1 and still compares,
  // while one more is refused instead of wrapping to 0. 'B' (66) sorts below 'a' (97). The last
  // row has its malformed text on the right, since both sides must be checked.
  const Case cases[] = {
      // releases, numerically
      {"1.0.1", "1.0.0", 1},
      {"1.0.0", "1.0.0", 0},
      {"0.9.0", "1.0.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"v1.0.1", "1.0.1", 0},
      {"2.0.0", "10.0.0", -1},
      {"18446744073709551615.0.0", "1.0.0", 1},
      // a pre-release sorts below its release, above the release before
      {"1.0.1-rc.1", "1.0.1", -1},
      {"1.0.1", "1.0.1-rc.1", 1},
      {"1.0.1-rc.1", "1.0.0", 1},
      // numeric identifiers by value, not as text
      {"1.2.0-rc.9", "1.2.0-rc.10", -1},
      {"1.2.0-rc.10", "1.2.0-rc.9", 1},
      {"1.0.1-rc.2", "1.0.1-rc.1", 1},
      {"1.0.0-2", "1.0.0-10", -1},
      // numeric below alphanumeric; alphanumeric by ASCII text
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-Beta", "1.0.0-alpha", -1},
      {"1.0.0-rc1", "1.0.0-rc.1", 1},
      {"1.0.0-x-y", "1.0.0-x", 1},
      // more identifiers after equal ones are newer
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta.1", "1.0.0-alpha.beta", 1},
      {"1.0.0-rc.1", "1.0.0-rc.1", 0},
      // build metadata is ignored
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0.0+20261230", "1.0.0+20250101", 0},
      {"1.0.0-rc.1+b2", "1.0.0-rc.1", 0},
      {"1.0.1+001", "1.0.0", 1},
      // not versions
      {"1.0", "1.0.0", std::nullopt},
      {"1.0.0.1", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
      {"1.x.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"-1.0.0", "1.0.0", std::nullopt},
      {"1.0.0-rc..1", "1.0.0", std::nullopt},
      {"1.0.0-rc.01", "1.0.0", std::nullopt},
      {"1.0.0-rc_1", "1.0.0", std::nullopt},
      {"1.0.0+", "1.0.0", std::nullopt},
      {"1.0.0+a+b", "1.0.0", std::nullopt},
      {"1.0.0 ", "1.0.0", std::nullopt},
      {"18446744073709551616.0.0", "1.0.0", std::nullopt},
      {"1.0.0", "1..0", std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace aviary::update
