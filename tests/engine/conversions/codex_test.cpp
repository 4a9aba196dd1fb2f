/*
 * Checks how payload_to_gauges turns Codex rate-limit answers into a Reading of windows, balances,
 * detail codes and a plan. The first test runs stored answer files, and the others build small
 * Json answers inline so that one rule varies at a time. Most tests walk a table of inputs and
 * expected results. The current time goes in as a millisecond argument, so the outcome does not
 * depend on the day the tests run. Members that an expected Reading leaves out stand at their
 * defaults, so those rows also state what must not appear.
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

// The last row reads codex-limits.json again at second 1773496800. By then the codex five-hour
// window has reset, at 1773495000, and the cloud window resets at that very instant. Both are gone
// from the result, so a reset equal to the current time counts as passed.
TEST(CodexReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // Designated initializers have to follow the order in which the struct declares its members. The
  // windows are compared in sequence, so a row must list them in the order the reader produces
  // them. The group text stays unset for codex and is filled in for the other limits.
  const Case cases[] = {
      {"codex.json",
       kFixtureNow,
       {.windows = {{.resets_at = ms(1773495000),
                     .mins = 300,
                     .id = "x:codex:300",
                     .group_id = "x:codex",
                     .left_pct = 80,
                     .kind = WindowKind::s},
                    {.mins = 10080,
                     .id = "x:codex:10080",
                     .group_id = "x:codex",
                     .left_pct = 50,
                     .kind = WindowKind::w}},
        .plan = "plus"}},
      // Limits in byte order of their ids; a reset already in ms stays as it is; two limits
      // out of credits give the detail once.
      {"codex-limits.json",
       kFixtureNow,
       {.windows = {{.resets_at = ms(1773532800),
                     .mins = 1440,
                     .id = "x:a_review:1440",
                     .group_id = "x:a_review",
                     .group = "a_review",
                     .left_pct = 92,
                     .kind = WindowKind::d},
                    {.resets_at = ms(1773495000),
                     .mins = 300,
                     .id = "x:codex:300",
                     .group_id = "x:codex",
                     .left_pct = 0,
                     .kind = WindowKind::s},
                    {.resets_at = 1773734400000,
                     .mins = 10080,
                     .id = "x:codex:10080",
                     .group_id = "x:codex",
                     .left_pct = 35,
                     .kind = WindowKind::w},
                    {.resets_at = ms(1773496800),
                     .mins = 300,
                     .id = "x:codex_cloud:300",
                     .group_id = "x:codex_cloud",
                     .group = "Cloud tasks",
                     .left_pct = 88,
                     .kind = WindowKind::s}},
        .balances = {{"x:resets", std::nullopt, "resets", 2}},
        .detail = {"credits_depleted", "spend_control_reached"},
        .plan = "pro"}},
      // A half without a length is left out, the other half stays; a reset count of 0 is no
      // balance; the plan comes from the first limit when rateLimits has none.
      {"codex-no-duration.json",
       kFixtureNow,
       {.windows = {{.resets_at = ms(1773734400),
                     .mins = 10080,
                     .id = "x:codex:10080",
                     .group_id = "x:codex",
                     .left_pct = 55,
                     .kind = WindowKind::w},
                    {.resets_at = ms(1773496800),
                     .mins = 300,
                     .id = "x:codex_cloud:300",
                     .group_id = "x:codex_cloud",
                     .group = "Cloud tasks",
                     .left_pct = 40,
                     .kind = WindowKind::s}},
        .detail = {"usage_limit_reached", "rate_limit_reached"},
        .plan = "team"}},
      // After the five-hour resets only the weekly windows remain; the detail stays.
      {"codex-limits.json",
       ms(1773496800),
       {.windows = {{.resets_at = ms(1773532800),
                     .mins = 1440,
                     .id = "x:a_review:1440",
                     .group_id = "x:a_review",
                     .group = "a_review",
                     .left_pct = 92,
                     .kind = WindowKind::d},
                    {.resets_at = 1773734400000,
                     .mins = 10080,
                     .id = "x:codex:10080",
                     .group_id = "x:codex",
                     .left_pct = 35,
                     .kind = WindowKind::w}},
        .balances = {{"x:resets", std::nullopt, "resets", 2}},
        .detail = {"credits_depleted", "spend_control_reached"},
        .plan = "pro"}},
  };
  for (const auto& c : cases) {
    // The message carries the time as well as the file name because codex-limits.json is used by
    // two rows.
    EXPECT_EQ(payload_to_gauges("x", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

// Leaves out rateLimitsByLimitId on purpose: without that map the reader takes the limit from
// rateLimits itself and gives it the id codex, which is why the expected ids start with x:codex.
Json limit_with(const Json& primary) { return {{"rateLimits", {{"primary", primary}}}}; }

// Walks the edges between window kinds: 720 minutes is still a short window and 721 is already a
// daily one. The used share is fixed at 25, so 75 percent is left wherever a window comes out.
TEST(CodexReading, WindowLengths) {
  struct Case {
    Json length;  // windowDurationMins; null leaves it out
    // Without a value the row expects an empty Reading, which is different from getting no Reading
    // at all.
    std::optional<UsageWindow> window;
  };
  // The length becomes the end of the id without needless decimals: 90.5 gives x:codex:90.5, while
  // 300.0 gives the same x:codex:300 as the integer 300. Zero, a negative length, a number written
  // as text and a missing length each lose the window.
  const Case cases[] = {
      {300, UsageWindow{.mins = 300,
                        .id = "x:codex:300",
                        .group_id = "x:codex",
                        .left_pct = 75,
                        .kind = WindowKind::s}},
      {720, UsageWindow{.mins = 720,
                        .id = "x:codex:720",
                        .group_id = "x:codex",
                        .left_pct = 75,
                        .kind = WindowKind::s}},
      {721, UsageWindow{.mins = 721,
                        .id = "x:codex:721",
                        .group_id = "x:codex",
                        .left_pct = 75,
                        .kind = WindowKind::d}},
      {43200, UsageWindow{.mins = 43200,
                          .id = "x:codex:43200",
                          .group_id = "x:codex",
                          .left_pct = 75,
                          .kind = WindowKind::mo}},
      {90.5, UsageWindow{.mins = 90.5,
                         .id = "x:codex:90.5",
                         .group_id = "x:codex",
                         .left_pct = 75,
                         .kind = WindowKind::s}},
      {300.0, UsageWindow{.mins = 300,
                          .id = "x:codex:300",
                          .group_id = "x:codex",
                          .left_pct = 75,
                          .kind = WindowKind::s}},
      {0, std::nullopt},
      {-300, std::nullopt},
      {"300", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // A null reset does not drop the window, so the length alone decides here whether one appears.
    Json primary = {{"resetsAt", nullptr}, {"usedPercent", 25}};
    // Null stands for a key that is absent from the answer, not for a key that holds null.
    if (!c.length.is_null()) primary["windowDurationMins"] = c.length;
    Reading want;
    if (c.window) want.windows.push_back(*c.window);
    EXPECT_EQ(payload_to_gauges("x", kFixtureNow, limit_with(primary)), want) << c.length;
  }
}

TEST(CodexReading, ResetTimesInSecondsOrMilliseconds) {
  // Must lie after kFixtureNow once converted, or the windows would be dropped as expired and the
  // size check below would fail.
  const double future_s = 1773495000;
  struct Case {
    Json resets_at;
    // No value means that the window is still listed, but without a reset time.
    std::optional<double> out;
  };
  // The unit is judged by size alone, and the limit itself belongs to seconds: 1e12 is multiplied
  // by 1000 to give 1e15, while 1773495000000 is larger than 1e12 and passes through unchanged.
  const Case cases[] = {
      {future_s, ms(future_s)},
      {ms(future_s), ms(future_s)},  // above 10^12: already ms
      {1e12, 1e15},                  // 10^12 itself is seconds
      {"1773495000", std::nullopt},  // numbers only
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json answer =
        limit_with({{"resetsAt", c.resets_at}, {"usedPercent", 10}, {"windowDurationMins", 300}});
    const auto r = payload_to_gauges("x", kFixtureNow, answer);
    // Stops the test before windows[0] is read from a missing Reading or an empty list. It also
    // shows that an unreadable reset time keeps its window.
    ASSERT_TRUE(r && r->windows.size() == 1) << c.resets_at;
    EXPECT_EQ(r->windows[0].resets_at, c.out) << c.resets_at;
  }
  // A reset in the past, in either unit, drops the window.
  for (const double past : {1773480000.0, 1773480000000.0}) {
    // Both values of past name the same instant. 1773480000 is below 1e12 and is scaled up,
    // 1773480000000 is taken as it is, and each must then compare as no later than kFixtureNow.
    const Json answer =
        limit_with({{"resetsAt", past}, {"usedPercent", 10}, {"windowDurationMins", 300}});
    // Dropping the last window still yields a Reading, just an empty one.
    EXPECT_EQ(payload_to_gauges("x", kFixtureNow, answer), Reading{}) << past;
  }
}

TEST(CodexReading, DetailCodes) {
  struct Case {
    // Goes in as rateLimitReachedType, and spend as spendControlReached. The second counts only as
    // a real boolean true, so the text "true" and the number 1 add nothing.
    Json reached;
    Json spend;
    std::vector<std::string> detail;
  };
  // Texts are matched whole and with their case. Several workspace variants fold into a shorter
  // code, such as workspace_credits_depleted into credits_depleted. When both fields apply, the
  // code from the reached type comes before spend_control_reached.
  const Case cases[] = {
      {"rate_limit_reached", nullptr, {"rate_limit_reached"}},
      {"workspace_credits_depleted", nullptr, {"credits_depleted"}},
      {"credits_depleted", nullptr, {"credits_depleted"}},
      {"workspace_member_usage_limit_reached", nullptr, {"usage_limit_reached"}},
      {"workspace_rate_limit_reached", nullptr, {}},  // only the exact text counts for this one
      {"RATE_LIMIT_REACHED", nullptr, {}},
      {"credits_depleted_soon", nullptr, {}},
      {true, nullptr, {}},
      {nullptr, true, {"spend_control_reached"}},
      {nullptr, "true", {}},
      {nullptr, 1, {}},
      {"rate_limit_reached", true, {"rate_limit_reached", "spend_control_reached"}},
  };
  for (const auto& c : cases) {
    // There is no primary or secondary half, so no window can arise and the detail codes stand
    // alone in the result.
    const Json answer = {
        {"rateLimits", {{"rateLimitReachedType", c.reached}, {"spendControlReached", c.spend}}}};
    EXPECT_EQ(payload_to_gauges("x", kFixtureNow, answer), Reading{.detail = c.detail})
        << c.reached << " " << c.spend;
  }
}

TEST(CodexReading, LimitsAndGroups) {
  // Has no reset time, so the windows made from it do not depend on the current time.
  const Json half = {{"usedPercent", 50}, {"windowDurationMins", 300}};
  // With the map present, rateLimits gives only the plan, even when the map is empty.
  const Json empty_map = {{"rateLimits", {{"planType", " Pro "}, {"primary", half}}},
                          {"rateLimitsByLimitId", Json::object()}};
  // The primary half in rateLimits yields no window here. The plan loses its outer spaces but
  // keeps its capitals.
  EXPECT_EQ(payload_to_gauges("x", kFixtureNow, empty_map), Reading{.plan = "Pro"});

  // The keys are out of order on purpose, to show that the result is sorted. A blank limitName and
  // a numeric one both fall back to the id, the text under b is skipped without spoiling its
  // neighbours, and codex shows that a secondary half alone is enough for a window.
  const Json map = {
      {"rateLimitsByLimitId",
       {{"z", {{"limitName", "  \t "}, {"planType", "team"}, {"primary", half}}},
        {"codex", {{"limitName", "Named anyway"}, {"planType", "plus"}, {"secondary", half}}},
        {"b", "not a limit"},
        {"a", {{"limitName", 3}, {"primary", half}}}}},
      {"rateLimitResetCredits", {{"availableCount", 1.5}}}};
  // Limit a has no plan, so codex supplies "plus" before z could supply "team". The reset count of
  // 1.5 keeps its fraction.
  const Reading want{.windows = {{.mins = 300,
                                  .id = "x:a:300",
                                  .group_id = "x:a",
                                  .group = "a",
                                  .left_pct = 50,
                                  .kind = WindowKind::s},
                                 // the limit named codex is the main group whatever its name
                                 {.mins = 300,
                                  .id = "x:codex:300",
                                  .group_id = "x:codex",
                                  .left_pct = 50,
                                  .kind = WindowKind::s},
                                 {.mins = 300,
                                  .id = "x:z:300",
                                  .group_id = "x:z",
                                  .group = "z",
                                  .left_pct = 50,
                                  .kind = WindowKind::s}},
                     .balances = {{"x:resets", std::nullopt, "resets", 1.5}},
                     .plan = "plus"};  // the first limit in byte order that has one
  EXPECT_EQ(payload_to_gauges("x", kFixtureNow, map), want);

  // Only a positive number inside an object becomes a balance, so zero, text, a negative count and
  // a bare 3 are each ignored. The braced list keeps its temporaries alive for the whole loop, so
  // binding by reference is valid.
  for (const Json& credits : {Json{{"availableCount", 0}}, Json{{"availableCount", "3"}},
                              Json{{"availableCount", -1}}, Json(3)}) {
    EXPECT_EQ(payload_to_gauges("x", kFixtureNow, {{"rateLimitResetCredits", credits}}), Reading{})
        << credits;
  }
}

}  // namespace
}  // namespace aviary::engine
