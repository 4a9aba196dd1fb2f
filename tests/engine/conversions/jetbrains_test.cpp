/*
 * Checks how payload_to_gauges reads JetBrains quota data: a monthly window worked out from the
 * credits left and the limit, and a separate top-up balance. The window ends at the refill time,
 * and an empty quota adds a depletion code for as long as the window is listed. The top-up follows
 * its own rules and outlives the refill. Stored files test these together, and inline answers test
 * each part alone.
 */
#include "engine/conversions/conversions.h"

#include <gtest/gtest.h>

#include "engine/conversions/answers.h"
#include "engine/gauges.h"

namespace aviary::engine {
namespace {

using json::Json;
using testing::kFixtureNow;
using testing::load_answer;

constexpr double kApril = 1775001600000;  // 2026-04-01T00:00:00Z, the fixtures' refill

TEST(JetBrainsReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // The two rows at kApril show the split: the window, the renewal and the depletion code vanish
  // together, while the top-up stays.
  const Case cases[] = {
      {"jetbrains.json",
       kFixtureNow,
       {.renews_at = kApril,
        .windows = {{.resets_at = kApril,
                     .mins = 43200,
                     .id = "jetbrains:monthly",
                     .group_id = "jetbrains:main",
                     .left_pct = 62,
                     .kind = WindowKind::mo}},
        .balances = {{"jetbrains:topup", std::nullopt, "credits", 7.26}}}},
      // At 0 % the quota is depleted while its window is listed.
      {"jetbrains-empty.json",
       kFixtureNow,
       {.renews_at = kApril,
        .windows = {{.resets_at = kApril,
                     .id = "jetbrains:monthly",
                     .group_id = "jetbrains:main",
                     .left_pct = 0,
                     .kind = WindowKind::mo}},
        .detail = {"credits_depleted"}}},
      // After the refill the file is stale: nothing says the quota is still used up.
      {"jetbrains-empty.json", kApril, {}},
      {"jetbrains.json",
       kApril,
       {.balances = {{"jetbrains:topup", std::nullopt, "credits", 7.26}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("jetbrains", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

TEST(JetBrainsReading, QuotaWindow) {
  struct Case {
    Json left, limit, mins, resets_at;
    std::optional<UsageWindow> window;
  };
  // Its arguments follow the order of the first columns of a row, without the limit, which shows
  // only through the percentage.
  const auto win = [](std::uint32_t left, std::optional<double> mins,
                      std::optional<double> resets_at) {
    return UsageWindow{.resets_at = resets_at,
                       .mins = mins,
                       .id = "jetbrains:monthly",
                       .group_id = "jetbrains:main",
                       .left_pct = left,
                       .kind = WindowKind::mo};
  };
  // The share is left / limit, rounded down and held between 0 and 100: 0.299999 of 1 gives 29,
  // 150 of 100 gives 100 and -5 of 100 gives 0. Text in mins or resets_at costs just that field,
  // but text in left, or a limit that is zero or missing, costs the window.
  const Case cases[] = {
      {25, 100, 43200, nullptr, win(25, 43200, std::nullopt)},
      {0.5, 1, nullptr, nullptr, win(50, std::nullopt, std::nullopt)},
      {0.299999, 1, nullptr, nullptr, win(29, std::nullopt, std::nullopt)},
      {150, 100, nullptr, nullptr, win(100, std::nullopt, std::nullopt)},
      {-5, 100, "43200", "1775001600000", win(0, std::nullopt, std::nullopt)},
      {25, 0, nullptr, nullptr, std::nullopt},
      {25, nullptr, nullptr, nullptr, std::nullopt},
      {nullptr, 100, nullptr, nullptr, std::nullopt},
      {"25", 100, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json answer = {
        {"left", c.left}, {"limit", c.limit}, {"mins", c.mins}, {"resets_at", c.resets_at}};
    Reading want;
    if (c.window) {
      want.windows.push_back(*c.window);
      // The code follows the clamped percentage, so the row with -5 left expects it too.
      if (c.window->left_pct == 0) want.detail.emplace_back("credits_depleted");
    }
    EXPECT_EQ(payload_to_gauges("jetbrains", kFixtureNow, answer), want) << answer;
  }
}

TEST(JetBrainsReading, TopUpRoundsToTwoDecimals) {
  struct Case {
    Json topup;
    std::optional<double> amount;
  };
  // The amount is tested for being positive before it is rounded. So 0.004 still gives a balance,
  // shown as 0, while an input of 0 gives none.
  const Case cases[] = {
      {7.256, 7.26},
      {7.254, 7.25},
      {0.005, 0.01},
      {0.004, 0},
      {12, 12},
      {0, std::nullopt},
      {-3, std::nullopt},
      {"4", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Reading want;
    if (c.amount) want.balances.push_back({"jetbrains:topup", std::nullopt, "credits", *c.amount});
    EXPECT_EQ(payload_to_gauges("jetbrains", kFixtureNow, {{"topup_left", c.topup}}), want)
        << c.topup;
  }
}

}  // namespace
}  // namespace aviary::engine
