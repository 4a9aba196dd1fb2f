/*
 * Checks how payload_to_gauges turns a credits answer into a Reading of windows, balances and a
 * renewal time, with ids built on the prefix "m". The current time is an argument, so expiry is
 * tested by choosing it or the times in the answer, without waiting. Most checks compare whole
 * Readings, which also catches a field that should have stayed unset; the test of limits looks at
 * window ids alone.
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
using testing::ms;

TEST(ManusReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // The first two cases share this window because it outlives the refresh window. Its end,
  // 2026-04-01 00:00 UTC, is also the renewal time. The length in minutes stays unset, unlike that
  // of the refresh window.
  const UsageWindow month{.resets_at = ms(1775001600),
                          .id = "m:month",
                          .group_id = "m:main",
                          .left_pct = 31,
                          .kind = WindowKind::mo};
  // Windows are compared in order, refresh before month. In the second case the time equals the
  // refresh window's reset exactly, so a reset counts as reached at equality. The balance has no
  // expiry and stays 1550.
  const Case cases[] = {
      {"manus.json",
       kFixtureNow,
       {.renews_at = ms(1775001600),
        .windows = {{.resets_at = ms(1773532800),
                     .mins = 1440,
                     .id = "m:refresh",
                     .group_id = "m:main",
                     .left_pct = 60,
                     .kind = WindowKind::d},
                    month},
        .balances = {{"m:credits", std::nullopt, "credits", 1550}}}},
      // After the daily refresh time the refresh window is gone until the next read.
      {"manus.json",
       ms(1773532800),
       {.renews_at = ms(1775001600),
        .windows = {month},
        .balances = {{"m:credits", std::nullopt, "credits", 1550}}}},
      // Times of 0 are none; refresh credits above the total are not taken off it.
      {"manus-refresh-over-total.json",
       kFixtureNow,
       {.windows = {{.mins = 10080,
                     .id = "m:refresh",
                     .group_id = "m:main",
                     .left_pct = 60,
                     .kind = WindowKind::w}},
        .balances = {{"m:credits", std::nullopt, "credits", 500}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("m", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

TEST(ManusReading, CreditBalance) {
  struct Case {
    Json refresh;
    Json total;
    std::optional<double> amount;
  };
  // The amount is the total less the refresh credits: 1730 - 180 = 1550. Equal values leave 0, but
  // refresh credits above the total are ignored, so 600 against 500 gives 500. Null takes nothing
  // off, and a negative count raises the amount: 500 + 20 = 520. The total must be a JSON number;
  // the text "500" gives no balance.
  const Case cases[] = {
      {180, 1730, 1550},
      {500, 500, 0},
      {600, 500, 500},
      {nullptr, 500, 500},
      {-20, 500, 520},
      {12.5, 100.25, 87.75},
      {100, nullptr, std::nullopt},
      {100, "500", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json answer = {{"refresh_credits", c.refresh}, {"total_credits", c.total}};
    Reading want;
    // Without an expected amount the wanted Reading stays empty, so an answer with no usable total
    // must still give a Reading.
    if (c.amount) want.balances.push_back({"m:credits", std::nullopt, "credits", *c.amount});
    EXPECT_EQ(payload_to_gauges("m", kFixtureNow, answer), want) << answer;
  }
}

TEST(ManusReading, WindowsNeedAPositiveLimit) {
  struct Case {
    Json answer;
    std::vector<std::string> ids;
  };
  // A window needs a count and a limit above zero. A null count drops the window, while a count of
  // 0 keeps it, since 0 of 4000 is a real reading with nothing left.
  const Case cases[] = {
      {{{"refresh_credits", 10}, {"max_refresh_credits", 0}}, {}},
      {{{"refresh_credits", 10}, {"max_refresh_credits", nullptr}}, {}},
      {{{"refresh_credits", nullptr}, {"max_refresh_credits", 300}}, {}},
      {{{"periodic_credits", 10}, {"pro_monthly_credits", -5}}, {}},
      {{{"periodic_credits", nullptr}, {"pro_monthly_credits", 4000}}, {}},
      {{{"periodic_credits", 0}, {"pro_monthly_credits", 4000}}, {"m:month"}},
      {{{"refresh_credits", 0},
        {"max_refresh_credits", 300},
        {"periodic_credits", 10},
        {"pro_monthly_credits", 4000}},
       {"m:refresh", "m:month"}},
  };
  for (const auto& c : cases) {
    const auto r = payload_to_gauges("m", kFixtureNow, c.answer);
    // Stops the test here on a missing reading, because the loop below reaches through it.
    ASSERT_TRUE(r) << c.answer;
    std::vector<std::string> ids;
    for (const auto& w : r->windows) ids.push_back(w.id);
    EXPECT_EQ(ids, c.ids) << c.answer;
  }
}

TEST(ManusReading, IntervalsAndTimes) {
  // Only the word weekly makes a week; the reader lower-cases it, anything else is a day.
  for (const Json& interval : {Json("monthly"), Json(""), Json("Weekly"), Json(nullptr)}) {
    // All 300 of 300 credits left makes 100 percent. Each of the four intervals, the capitalised
    // Weekly included, is expected to give a window of 1440 minutes.
    const Json answer = {
        {"max_refresh_credits", 300}, {"refresh_credits", 300}, {"refresh_interval", interval}};
    const Reading want{.windows = {{.mins = 1440,
                                    .id = "m:refresh",
                                    .group_id = "m:main",
                                    .left_pct = 100,
                                    .kind = WindowKind::d}}};
    EXPECT_EQ(payload_to_gauges("m", kFixtureNow, answer), want) << interval;
  }
  // A period end in ms counts as well; one in the past drops the month and the renewal.
  const Json in_ms = {{"current_period_end", 1775001600000},
                      {"periodic_credits", 100},
                      {"pro_monthly_credits", 400}};
  // The 13-digit period end must come out as the same instant as 1775001600 in seconds, not a
  // thousand times later. 100 of 400 credits left is 25 percent.
  EXPECT_EQ(payload_to_gauges("m", kFixtureNow, in_ms),
            (Reading{.renews_at = ms(1775001600),
                     .windows = {{.resets_at = ms(1775001600),
                                  .id = "m:month",
                                  .group_id = "m:main",
                                  .left_pct = 25,
                                  .kind = WindowKind::mo}}}));
  // The passed period end must not cost the answer its balance: with no refresh credits given, the
  // total of 5 is the whole amount.
  const Json past = {{"current_period_end", 1773000000}, {"total_credits", 5}};
  EXPECT_EQ(payload_to_gauges("m", kFixtureNow, past),
            (Reading{.balances = {{"m:credits", std::nullopt, "credits", 5}}}));
}

}  // namespace
}  // namespace aviary::engine
