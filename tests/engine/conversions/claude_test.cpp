/*
 * Checks how payload_to_gauges turns an answer for code "c" into windows: a five-hour one, a
 * weekly one and a weekly one per model. The percentage in the answer is the share used, while a
 * window holds the share left. A window lasts until the current time reaches its reset, and one
 * without a readable reset has nothing to expire by. The tests go from whole stored answers,
 * through the exact moment of a reset, to small answers with odd fields.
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

TEST(ClaudeReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // The second row reads the first file again at 1773493200, exactly the five-hour reset, and that
  // window is gone. "Sonnet only " has no reset and is there at both times. The five-hour and the
  // general weekly window share the group id "c:main" without a label, while a model gets a group
  // of its own.
  const Case cases[] = {
      {"claude.json",
       kFixtureNow,
       {.windows =
            {
                {.resets_at = ms(1773493200),
                 .mins = 300,
                 .id = "c:5h",
                 .group_id = "c:main",
                 .left_pct = 15,
                 .kind = WindowKind::s},
                {.resets_at = ms(1773734400),
                 .mins = 10080,
                 .id = "c:w",
                 .group_id = "c:main",
                 .left_pct = 59,
                 .kind = WindowKind::w},
                {.resets_at = ms(1773734400),
                 .mins = 10080,
                 .id = "c:m:Opus:w",
                 .group_id = "c:m:Opus",
                 .group = "Opus",
                 .left_pct = 90,
                 .kind = WindowKind::w},
                // the id keeps the name as printed, the label is trimmed
                {.mins = 10080,
                 .id = "c:m:Sonnet only :w",
                 .group_id = "c:m:Sonnet only ",
                 .group = "Sonnet only",
                 .left_pct = 97,
                 .kind = WindowKind::w},
            }}},
      // After the session reset only the weekly windows are left.
      {"claude.json",
       ms(1773493200),
       {.windows =
            {
                {.resets_at = ms(1773734400),
                 .mins = 10080,
                 .id = "c:w",
                 .group_id = "c:main",
                 .left_pct = 59,
                 .kind = WindowKind::w},
                {.resets_at = ms(1773734400),
                 .mins = 10080,
                 .id = "c:m:Opus:w",
                 .group_id = "c:m:Opus",
                 .group = "Opus",
                 .left_pct = 90,
                 .kind = WindowKind::w},
                {.mins = 10080,
                 .id = "c:m:Sonnet only :w",
                 .group_id = "c:m:Sonnet only ",
                 .group = "Sonnet only",
                 .left_pct = 97,
                 .kind = WindowKind::w},
            }}},
      // A null percentage gives no window, one above 100 gives 0, a past reset drops its model.
      {"claude-partial.json",
       kFixtureNow,
       {.windows =
            {
                {.mins = 10080,
                 .id = "c:w",
                 .group_id = "c:main",
                 .left_pct = 0,
                 .kind = WindowKind::w},
                {.resets_at = ms(1773734400),
                 .mins = 10080,
                 .id = "c:m:Opus:w",
                 .group_id = "c:m:Opus",
                 .group = "Opus",
                 .left_pct = 0,
                 .kind = WindowKind::w},
            }}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("c", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

TEST(ClaudeReading, SessionWindowLastsUntilItsReset) {
  // Seconds, as the answer gives them; ms() turns them into the milliseconds used for the current
  // time and for resets_at.
  const double t = 1773493200;
  const Json answer = {{"fiveHour", {{"resets_at", t}, {"used_percentage", 85.3}}}};
  // 85.3 used leaves 14.7, which is rounded down to 14 and not up to 15.
  const UsageWindow five_hour{.resets_at = ms(t),
                              .mins = 300,
                              .id = "c:5h",
                              .group_id = "c:main",
                              .left_pct = 14,
                              .kind = WindowKind::s};
  EXPECT_EQ(payload_to_gauges("c", ms(t) - 3600000, answer), Reading{.windows = {five_hour}});
  EXPECT_EQ(payload_to_gauges("c", ms(t) - 1, answer), Reading{.windows = {five_hour}});
  // The reset time itself already counts as past, while one millisecond earlier the window is
  // unchanged. What remains is an empty reading, not nullopt, since the answer is still an object.
  EXPECT_EQ(payload_to_gauges("c", ms(t), answer), Reading{});
  EXPECT_EQ(payload_to_gauges("c", ms(t) + 1, answer), Reading{});
}

TEST(ClaudeReading, ResetTextsAndOddWindows) {
  struct Case {
    const char* what;
    Json answer;
    // The windows are enough as the expectation, because the rows leave the other parts of the
    // reading empty.
    std::vector<UsageWindow> windows;
  };
  // The two fields are judged apart. A bad resets_at, such as "soon" or true, only loses the time
  // and the window stays; a used_percentage that is not a number, such as "12", loses the window
  // even with a good reset. The date text 2026-03-17T08:00:00Z is 1773734400 seconds, and 41 used
  // gives 59 left. A model needs a text name: " " passes and forms the id "c:m: :w", but no label
  // remains after trimming.
  const Case cases[] = {
      {"a reset as a date text",
       {{"sevenDay", {{"resets_at", "2026-03-17T08:00:00Z"}, {"used_percentage", 41}}}},
       {{.resets_at = ms(1773734400),
         .mins = 10080,
         .id = "c:w",
         .group_id = "c:main",
         .left_pct = 59,
         .kind = WindowKind::w}}},
      {"an unreadable reset text keeps the window without it",
       {{"sevenDay", {{"resets_at", "soon"}, {"used_percentage", 41}}}},
       {{.mins = 10080, .id = "c:w", .group_id = "c:main", .left_pct = 59, .kind = WindowKind::w}}},
      {"a reset of another kind is none",
       {{"fiveHour", {{"resets_at", true}, {"used_percentage", 0}}}},
       {{.mins = 300, .id = "c:5h", .group_id = "c:main", .left_pct = 100, .kind = WindowKind::s}}},
      {"a percentage as text is no number",
       {{"fiveHour", {{"resets_at", 1773493200}, {"used_percentage", "12"}}}},
       {}},
      {"windows that are no objects", {{"fiveHour", 12}, {"sevenDay", Json::array()}}, {}},
      {"models entries without a text name are skipped",
       {{"models",
         {"Opus",
          {{"name", 7}, {"used_percentage", 10}},
          {{"used_percentage", 10}},
          {{"name", "Haiku"}, {"used_percentage", 25}}}}},
       {{.mins = 10080,
         .id = "c:m:Haiku:w",
         .group_id = "c:m:Haiku",
         .group = "Haiku",
         .left_pct = 75,
         .kind = WindowKind::w}}},
      {"a blank model name has no label but keeps its ids",
       {{"models", {{{"name", " "}, {"used_percentage", 50}}}}},
       {{.mins = 10080,
         .id = "c:m: :w",
         .group_id = "c:m: ",
         .left_pct = 50,
         .kind = WindowKind::w}}},
      {"models that are no list", {{"models", {{"name", "Opus"}, {"used_percentage", 10}}}}, {}},
  };
  for (const auto& c : cases) {
    // A row with an empty list expects a reading without windows, so nullopt would fail here.
    EXPECT_EQ(payload_to_gauges("c", kFixtureNow, c.answer), Reading{.windows = c.windows})
        << c.what;
  }
}

}  // namespace
}  // namespace aviary::engine
