/*
 * Checks how payload_to_gauges turns a Grok billing period into at most one window, a renewal time
 * and a plan. The period's name and its start and end times together decide the window's id,
 * length and kind. The tests cover stored files first, then combinations of name and length, then
 * the used share, the end time and the tier. The renewal and the plan do not hang on the window:
 * they remain when no window can be formed.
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

// Lengths are measured where both ends are known: the monthly file expects 44640 minutes, which is
// 31 days, and not a fixed 30. The last row sets the time to the exact end of the period, where
// the window is already gone but the plan stays.
TEST(GrokReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  const Case cases[] = {
      {"grok.json",
       kFixtureNow,
       {.renews_at = ms(1773619200),
        .windows = {{.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "g:w",
                     .group_id = "g:main",
                     .left_pct = 62,
                     .kind = WindowKind::w}},
        .plan = "Premium"}},
      // No start: the week's length is taken as seven days.
      {"grok-weekly-no-start.json",
       kFixtureNow,
       {.renews_at = ms(1773619200),
        .windows = {{.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "g:w",
                     .group_id = "g:main",
                     .left_pct = 10,
                     .kind = WindowKind::w}},
        .plan = "Premium"}},
      // No period name: five hours between start and end make a short window.
      {"grok-5h.json",
       kFixtureNow,
       {.renews_at = ms(1773496800),
        .windows = {{.resets_at = ms(1773496800),
                     .mins = 300,
                     .id = "g:5h",
                     .group_id = "g:main",
                     .left_pct = 88,
                     .kind = WindowKind::s}},
        .plan = "Basic"}},
      {"grok-monthly.json",
       kFixtureNow,
       {.renews_at = ms(1775001600),
        .windows = {{.resets_at = ms(1775001600),
                     .mins = 44640,
                     .id = "g:mo",
                     .group_id = "g:main",
                     .left_pct = 0,
                     .kind = WindowKind::mo}},
        .plan = "Premium"}},
      // Neither a period name nor a length: no window, but the plan and the renewal stay.
      {"grok-no-length.json", kFixtureNow, {.renews_at = ms(1775001600), .plan = "Basic"}},
      // At the period's end the window and the renewal are gone.
      {"grok.json", ms(1773619200), {.plan = "Premium"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("g", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

// A known name fixes the id and the kind, while the length comes from end minus start if the start
// is usable. Without a usable start, daily falls back to 1440 minutes and weekly to 10080, and
// monthly has no length. For other names the length decides everything.
TEST(GrokReading, PeriodNamesAndLengths) {
  const double end = 1773619200;
  struct Case {
    Json period;
    Json start;  // periodStart; periodEnd is `end`
    std::optional<UsageWindow> window;
  };
  // Holds what the rows share: the reset at the period's end, and 60 percent left because the
  // answer reports 40 used.
  const auto win = [&](const char* id, std::optional<double> mins, WindowKind kind) {
    return UsageWindow{.resets_at = ms(end),
                       .mins = mins,
                       .id = id,
                       .group_id = "g:main",
                       .left_pct = 60,
                       .kind = kind};
  };
  // Times are in seconds, so end - 18000 gives 18000 / 60 = 300 minutes. Unnamed lengths of 300
  // and 10080 get the ids g:5h and g:w, and the other lengths here put their minutes in the id, as
  // in g:1440. Names are matched with their case, so "Weekly" without a start has neither a name
  // nor a length to go by.
  const Case cases[] = {
      {"daily", nullptr, win("g:d", 1440, WindowKind::d)},
      {"daily", end - 3600, win("g:d", 60, WindowKind::d)},  // the name sets the kind
      {"weekly", end - 86400, win("g:w", 1440, WindowKind::w)},
      {"monthly", nullptr, win("g:mo", std::nullopt, WindowKind::mo)},
      {"monthly", end - 2592000, win("g:mo", 43200, WindowKind::mo)},
      {"unknown", end - 18000, win("g:5h", 300, WindowKind::s)},
      {nullptr, end - 18000, win("g:5h", 300, WindowKind::s)},
      {"quarter", end - 604800, win("g:w", 10080, WindowKind::w)},
      {"unknown", end - 86400, win("g:1440", 1440, WindowKind::d)},
      {"unknown", end - 7776000, win("g:129600", 129600, WindowKind::mo)},
      {"unknown", end - 89, win("g:1", 1, WindowKind::s)},  // 1.48 minutes round to 1
      {"unknown", end - 90, win("g:2", 2, WindowKind::s)},  // halves round up
      {"unknown", end - 29, std::nullopt},                  // rounds to 0: no length
      {"unknown", end + 600, std::nullopt},                 // start after end
      {"unknown", nullptr, std::nullopt},
      {"Weekly", nullptr, std::nullopt},
      {7, nullptr, std::nullopt},
      {"weekly", "1773014400", win("g:w", 10080, WindowKind::w)},  // a text start is no start
  };
  for (const auto& c : cases) {
    const Json answer = {{"period", c.period},
                         {"periodEnd", end},
                         {"periodStart", c.start},
                         {"tier", "SuperGrok"},
                         {"usedPercent", 40}};
    // The renewal and the plan are expected in each row, also in those where no window can be
    // formed.
    Reading want{.renews_at = ms(end), .plan = "SuperGrok"};
    if (c.window) want.windows.push_back(*c.window);
    EXPECT_EQ(payload_to_gauges("g", kFixtureNow, answer), want) << c.period << " from " << c.start;
  }
}

TEST(GrokReading, UsedPercentEndAndTier) {
  // Has no periodStart, so the 10080 minutes come from the name, and no tier, so the plan is unset
  // unless a row adds one.
  const Json base = {{"period", "weekly"}, {"periodEnd", 1773619200}, {"usedPercent", 12.5}};
  struct Case {
    const char* what;
    Json changes;
    Reading out;
  };
  // 12.5 percent used leaves 87.5, which is rounded down to 87.
  const UsageWindow week{.resets_at = ms(1773619200),
                         .mins = 10080,
                         .id = "g:w",
                         .group_id = "g:main",
                         .left_pct = 87,
                         .kind = WindowKind::w};
  // Without an end the window survives but has nothing to expire by. Cleaning a tier also removes
  // a tab inside it, so " Super\tGrok " becomes "SuperGrok", and a tier of nothing but spaces
  // leaves the plan unset.
  const Case cases[] = {
      {"as read", Json::object(), {.renews_at = ms(1773619200), .windows = {week}}},
      {"no percentage: no window", {{"usedPercent", nullptr}}, {.renews_at = ms(1773619200)}},
      {"an end in ms",
       {{"periodEnd", 1773619200000}},
       {.renews_at = ms(1773619200), .windows = {week}}},
      {"no end: a window without a reset and no renewal",
       {{"periodEnd", nullptr}},
       {.windows = {{.mins = 10080,
                     .id = "g:w",
                     .group_id = "g:main",
                     .left_pct = 87,
                     .kind = WindowKind::w}}}},
      {"a tier is cleaned",
       {{"tier", " Super\tGrok "}},
       {.renews_at = ms(1773619200), .windows = {week}, .plan = "SuperGrok"}},
      {"a blank tier is none", {{"tier", "  "}}, {.renews_at = ms(1773619200), .windows = {week}}},
  };
  for (const auto& c : cases) {
    Json answer = base;
    // Overwrites keys in the copy, so a null in changes replaces the base value with null and does
    // not remove the key. The copy keeps one row's changes out of the next.
    answer.update(c.changes);
    EXPECT_EQ(payload_to_gauges("g", kFixtureNow, answer), c.out) << c.what;
  }
}

}  // namespace
}  // namespace aviary::engine
