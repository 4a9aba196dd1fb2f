/*
 * Checks how payload_to_gauges reads Copilot's monthly usage, which yields amounts used and a
 * renewal time but no windows. The answer names its month, and the figures count only while the
 * current time falls inside that month. Stored files cover the month's edges, and inline answers
 * cover odd figures and malformed months. Two small helpers build the expected amounts so that ids
 * and units are written once.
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

constexpr double kApril = 1775001600000;  // 2026-04-01T00:00:00Z
constexpr double kMarch = 1772323200000;  // 2026-03-01T00:00:00Z

// The id prefix repeats the first argument that the tests pass to payload_to_gauges, so the two
// must change together.
UsedAmount ai_credits(double amount) {
  return {"copilot:ai-credits", "ai_credits", amount, WindowKind::mo};
}
UsedAmount premium_requests(double amount) {
  return {"copilot:premium-requests", "premium_requests", amount, WindowKind::mo};
}

// The rows for copilot.json pin the month as a half-open range: kMarch and kApril - 1 show the
// figures, while kMarch - 1 and kApril give an empty Reading.
TEST(CopilotReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    std::optional<Reading> out;
  };
  const Case cases[] = {
      // No premium requests beside AI credits: only the credits.
      {"copilot.json", kFixtureNow, Reading{.renews_at = kApril, .used = {ai_credits(212.5)}}},
      {"copilot-both.json", kFixtureNow,
       Reading{.renews_at = kApril, .used = {ai_credits(40), premium_requests(312)}}},
      // Premium requests alone are shown even at 0.
      {"copilot-premium-zero.json", kFixtureNow,
       Reading{.renews_at = kApril, .used = {premium_requests(0)}}},
      {"copilot.json", kMarch, Reading{.renews_at = kApril, .used = {ai_credits(212.5)}}},
      {"copilot.json", kApril - 1, Reading{.renews_at = kApril, .used = {ai_credits(212.5)}}},
      // Last month's reading: empty, but still a reading.
      {"copilot.json", kApril, Reading{}},
      {"copilot-both.json", kApril + 86400000, Reading{}},
      {"copilot.json", kMarch - 1, Reading{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("copilot", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

TEST(CopilotReading, UsedFigures) {
  struct Case {
    const char* what;
    Json answer;
    // AI credits come before premium requests when both are present, and the comparison depends on
    // that order.
    std::vector<UsedAmount> used;
  };
  // A zero count of premium requests is hidden only beside a readable AI credits figure. With
  // {"billed": 1} there is no such figure, so the zero is shown.
  const Case cases[] = {
      {"figures given as text count",
       {{"ai_credits", {{"used", " 12.5 "}}}, {"premium_requests", {{"used", "3"}}}},
       {ai_credits(12.5), premium_requests(3)}},
      {"zero AI credits are kept, zero requests beside them are not",
       {{"ai_credits", {{"used", 0}}}, {"premium_requests", {{"used", 0}}}},
       {ai_credits(0)}},
      {"unreadable figures are left out",
       {{"ai_credits", {{"used", nullptr}}}, {"premium_requests", {{"used", "many"}}}},
       {}},
      {"figures outside an object are not read",
       {{"ai_credits", 12}, {"premium_requests", Json::array({5})}},
       {}},
      {"unreadable AI credits leave the zero requests in",
       {{"ai_credits", {{"billed", 1}}}, {"premium_requests", {{"used", 0}}}},
       {premium_requests(0)}},
  };
  for (const auto& c : cases) {
    Json answer = c.answer;
    // Matches the month of kFixtureNow. With another month each row would come out empty and the
    // figures would go untested.
    answer["month"] = "2026-03";
    Reading want{.used = c.used};
    if (!c.used.empty()) want.renews_at = kApril;  // an empty reading has no renewal either
    EXPECT_EQ(payload_to_gauges("copilot", kFixtureNow, answer), want) << c.what;
  }
}

// The month has to be text in the exact form 2026-03: a missing zero, a leading space or the
// number 202603 makes it unusable. "2026-02" is well formed but is not the current month.
TEST(CopilotReading, MonthMustMatch) {
  const Json figures = {{"ai_credits", {{"used", 1}}}};
  for (const Json& month :
       {Json("2026-02"), Json("2026-3"), Json(" 2026-03"), Json(202603), Json(nullptr)}) {
    Json answer = figures;
    answer["month"] = month;
    EXPECT_EQ(payload_to_gauges("copilot", kFixtureNow, answer), Reading{}) << month;
  }
  // December renews on the first of January.
  const double december = 1798675200000;  // 2026-12-31T00:00:00Z
  Json answer = figures;
  answer["month"] = "2026-12";
  // The renewal is one day, 86400000 ms, after the chosen time, which shows the year rolling over.
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(payload_to_gauges("copilot", december, answer),
            (Reading{.renews_at = 1798761600000, .used = {ai_credits(1)}}));
}

}  // namespace
}  // namespace aviary::engine
