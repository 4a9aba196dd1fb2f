/*
 * Checks how payload_to_gauges reads Kiro usage into a credits window, a bonus balance, an overage
 * amount and a plan. The percentage left comes from the used and limit figures when they are
 * usable and otherwise from a gauge value. The window, the renewal and the depletion code end with
 * the period, while the bonus, the overage and the plan remain. Stored files show the parts
 * together, and inline answers pin down the percentage and the bonus rounding.
 */
#include "engine/conversions/conversions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/conversions/answers.h"
#include "engine/gauges.h"

namespace aviary::engine {
namespace {

using json::Json;
using testing::kFixtureNow;
using testing::load_answer;

constexpr double kApril = 1775001600000;  // 2026-04-01T00:00:00Z, the fixtures' reset

TEST(KiroReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // In the first row 375.5 of 1000 leaves 62.45 percent, which is rounded down to 62. The row at
  // exactly kApril already counts as reset.
  const Case cases[] = {
      // 375.5 of 1000 used; 10.000049 bonus credits left show as 10.
      {"kiro.json",
       kFixtureNow,
       {.renews_at = kApril,
        .windows = {{.resets_at = kApril,
                     .id = "kiro:credits",
                     .group_id = "kiro:main",
                     .left_pct = 62,
                     .kind = WindowKind::mo}},
        .balances = {{"kiro:bonus", std::nullopt, "credits", 10}},
        .plan = "KIRO PRO"}},
      // A limit of 0 hands over to the gauge.
      {"kiro-gauge.json",
       kFixtureNow,
       {.windows = {{.id = "kiro:credits",
                     .group_id = "kiro:main",
                     .left_pct = 70,
                     .kind = WindowKind::mo}},
        .plan = "KIRO FREE"}},
      // All used: depleted; more bonus used than granted leaves 0, not a debt.
      {"kiro-depleted.json",
       kFixtureNow,
       {.renews_at = kApril,
        .windows = {{.resets_at = kApril,
                     .id = "kiro:credits",
                     .group_id = "kiro:main",
                     .left_pct = 0,
                     .kind = WindowKind::mo}},
        .balances = {{"kiro:bonus", std::nullopt, "credits", 0}},
        .used = {{"kiro:overage", "credits", 42.75, WindowKind::mo}},
        .detail = {"credits_depleted"},
        .plan = "KIRO PRO+"}},
      // Once the period has reset the credits are back: no window and no depletion.
      {"kiro-depleted.json",
       kApril,
       {.balances = {{"kiro:bonus", std::nullopt, "credits", 0}},
        .used = {{"kiro:overage", "credits", 42.75, WindowKind::mo}},
        .plan = "KIRO PRO+"}},
      {"kiro-depleted.json",
       kApril + 86400000,
       {.balances = {{"kiro:bonus", std::nullopt, "credits", 0}},
        .used = {{"kiro:overage", "credits", 42.75, WindowKind::mo}},
        .plan = "KIRO PRO+"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("kiro", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

TEST(KiroReading, LeftPercentFromFiguresOrGauge) {
  struct Case {
    Json used, limit, gauge;
    // The expected share; without a value neither the figures nor the gauge can give one, and the
    // Reading is empty.
    std::optional<std::uint32_t> left;
  };
  // The gauge holds the percentage used, so 30 means 70 left. Figures of 50 out of 200 give 75 and
  // take precedence. A gauge of 120 would leave -20 and ends at 0.
  const Case cases[] = {
      {50, 0, 30, 70},         // limit not positive: the gauge
      {50, 200, 30, 75},       // figures win over the gauge
      {nullptr, 200, 30, 70},  // no used figure: the gauge
      {250, 200, nullptr, 0},  // over the limit
      {0, 200, nullptr, 100},
      {33.3, 100, nullptr, 66},    // 66.7 rounds down
      {nullptr, nullptr, 120, 0},  // the gauge is not clamped by the reader
      {nullptr, nullptr, 0, 100},
      {nullptr, nullptr, nullptr, std::nullopt},
      {50, -10, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json answer = {{"gauge_pct", c.gauge}, {"limit", c.limit}, {"used", c.used}};
    Reading want;
    if (c.left) {
      want.windows.push_back({.id = "kiro:credits",
                              .group_id = "kiro:main",
                              .left_pct = *c.left,
                              .kind = WindowKind::mo});
      // Depletion is expected whichever source gave the 0, the figures (250 of 200) or the gauge
      // (120).
      if (*c.left == 0) want.detail.emplace_back("credits_depleted");
    }
    EXPECT_EQ(payload_to_gauges("kiro", kFixtureNow, answer), want) << answer;
  }
}

TEST(KiroReading, BonusRoundsToFourDecimals) {
  struct Case {
    double used, limit;
    double left;
  };
  // The rounding applies to the difference: 1 - 0.12344 is 0.87656 and becomes 0.8766. Using 30 of
  // 25 leaves 0 and not -5.
  const Case cases[] = {
      {489.999951, 500, 10}, {0, 25, 25},          {30, 25, 0},     {25.00004, 25, 0},
      {0.12344, 1, 0.8766},  {0, 0.00005, 0.0001}, {0, 0.00004, 0}, {12.25, 50.5, 38.25},
  };
  for (const auto& c : cases) {
    const Json answer = {{"bonus_limit", c.limit}, {"bonus_used", c.used}};
    const auto r = payload_to_gauges("kiro", kFixtureNow, answer);
    // Has to come before balances[0] is read. It also shows that a balance of 0 is still listed.
    ASSERT_TRUE(r && r->balances.size() == 1) << answer;
    EXPECT_EQ(r->balances[0], (Balance{"kiro:bonus", std::nullopt, "credits", c.left})) << answer;
    // Needs its own check because -0.0 == 0.0 holds, so the comparison above cannot tell them
    // apart. The row with 25.00004 of 25 leaves -0.00004, which plain rounding would turn into -0.
    EXPECT_FALSE(std::signbit(r->balances[0].amount)) << answer;  // never written as -0
  }
  // Both bonus figures are needed: with either one null there is no balance, not a balance of 0.
  for (const Json& answer : {Json{{"bonus_limit", 25}, {"bonus_used", nullptr}},
                             Json{{"bonus_limit", nullptr}, {"bonus_used", 3}}}) {
    EXPECT_EQ(payload_to_gauges("kiro", kFixtureNow, answer), Reading{}) << answer;
  }
}

}  // namespace
}  // namespace aviary::engine
