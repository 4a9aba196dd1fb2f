/*
 * Checks how payload_to_gauges turns an answer for code "a" into a reading. The first test
 * compares stored answers whole, at two times; the others build small answers in code, mostly
 * through one_group, and cover the group's name, the choice of buckets and the shape around them.
 * In these cases a group yields at most two windows, one of five hours and one weekly, with the
 * five-hour one first. An answer that is an object but holds nothing usable is expected to give an
 * empty reading, not nullopt.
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

// Stands in for a missing group name in ids as well as labels. It is a std::string so that "a:" +
// kDash concatenates.
const std::string kDash = "\u2014";

TEST(AntigravityReading, Fixtures) {
  struct Case {
    const char* file;
    double now;
    Reading out;
  };
  // A window's id comes from the bucket's own id when it has one, as in "a:gemini-pro-5h", and
  // otherwise from the label plus ":5h" or ":w", as in "a:Partner models:5h". The group id is
  // built from the label in both cases. In the last row the time 1773495000 lies past both
  // five-hour resets, 1773489600 and 1773486900, but before 1773619200, so the two weekly windows
  // remain.
  const Case cases[] = {
      {"antigravity.json",
       kFixtureNow,
       {.windows = {{.resets_at = ms(1773489600),
                     .mins = 300,
                     .id = "a:gemini-pro-5h",
                     .group_id = "a:Gemini Pro",
                     .group = "Gemini Pro",
                     .left_pct = 62,
                     .kind = WindowKind::s},
                    {.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:gemini-pro-weekly",
                     .group_id = "a:Gemini Pro",
                     .group = "Gemini Pro",
                     .left_pct = 87,
                     .kind = WindowKind::w},
                    // an exhausted bucket has no fraction, only its reset time
                    {.resets_at = ms(1773486900),
                     .mins = 300,
                     .id = "a:Partner models:5h",
                     .group_id = "a:Partner models",
                     .group = "Partner models",
                     .left_pct = 0,
                     .kind = WindowKind::s},
                    {.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:Partner models:w",
                     .group_id = "a:Partner models",
                     .group = "Partner models",
                     .left_pct = 40,
                     .kind = WindowKind::w}},
        .plan = "AI Pro"}},
      // No name: the dash stands in; a bucket without a window word is the weekly one; the plan
      // falls back to the plan info.
      {"antigravity-no-name.json",
       kFixtureNow,
       {.windows = {{.resets_at = ms(1773495000),
                     .mins = 300,
                     .id = "a:" + kDash + ":5h",
                     .group_id = "a:" + kDash,
                     .group = kDash,
                     .left_pct = 25,
                     .kind = WindowKind::s},
                    {.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:" + kDash + ":w",
                     .group_id = "a:" + kDash,
                     .group = kDash,
                     .left_pct = 50,
                     .kind = WindowKind::w},
                    {.resets_at = ms(1773491400),
                     .mins = 300,
                     .id = "a:flash-5h",
                     .group_id = "a:Flash",
                     .group = "Flash",
                     .left_pct = 0,
                     .kind = WindowKind::s},
                    {.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:Flash:w",
                     .group_id = "a:Flash",
                     .group = "Flash",
                     .left_pct = 100,
                     .kind = WindowKind::w}},
        .plan = "Free"}},
      // Past every five-hour reset, the weekly windows stay.
      {"antigravity.json",
       ms(1773495000),
       {.windows = {{.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:gemini-pro-weekly",
                     .group_id = "a:Gemini Pro",
                     .group = "Gemini Pro",
                     .left_pct = 87,
                     .kind = WindowKind::w},
                    {.resets_at = ms(1773619200),
                     .mins = 10080,
                     .id = "a:Partner models:w",
                     .group_id = "a:Partner models",
                     .group = "Partner models",
                     .left_pct = 40,
                     .kind = WindowKind::w}},
        .plan = "AI Pro"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_to_gauges("a", c.now, load_answer(c.file)), c.out)
        << c.file << " at " << c.now;
  }
}

// Wraps one group in the path that is read, quotaSummary.groups. Json::array keeps the one-element
// list a list, whatever a bare brace pair would turn into.
Json one_group(const Json& group) { return {{"quotaSummary", {{"groups", Json::array({group})}}}}; }

TEST(AntigravityReading, GroupLabels) {
  // Without a reset time the fraction alone is enough for a window: 0.5 gives 50 percent left and
  // no resets_at.
  const Json bucket = {{"remainingFraction", 0.5}, {"window", "5h"}};
  struct Case {
    Json name;  // displayName
    std::string label;
  };
  // A name counts when it is non-empty text, a non-zero number or true, and is then written out as
  // text, so 1.5 becomes "1.5". Empty text, zero, false, null and empty lists or objects give the
  // dash.
  const Case cases[] = {
      {"Gemini", "Gemini"},
      {" Gemini ", " Gemini "},
      {true, "true"},
      {5, "5"},
      {1.5, "1.5"},
      {-2, "-2"},
      {"", kDash},
      {0, kDash},
      {0.0, kDash},
      {false, kDash},
      {nullptr, kDash},
      {Json::array(), kDash},
      {Json::object(), kDash},
  };
  for (const auto& c : cases) {
    const Json answer = one_group({{"buckets", Json::array({bucket})}, {"displayName", c.name}});
    // clean_json_label takes a pointer, hence the named value. The expected group comes from that
    // same function, so the loop mainly pins the ids, where " Gemini " stays untrimmed as "a:
    // Gemini :5h"; the literal check after the loop pins the cleaned label.
    const Json label_text(c.label);
    const Reading want{.windows = {{.mins = 300,
                                    .id = "a:" + c.label + ":5h",
                                    .group_id = "a:" + c.label,
                                    .group = clean_json_label(&label_text),
                                    .left_pct = 50,
                                    .kind = WindowKind::s}}};
    EXPECT_EQ(payload_to_gauges("a", kFixtureNow, answer), want) << c.name;
  }
  const auto trimmed = payload_to_gauges(
      "a", kFixtureNow,
      one_group({{"buckets", Json::array({bucket})}, {"displayName", " Gemini "}}));
  ASSERT_TRUE(trimmed && trimmed->windows.size() == 1);
  EXPECT_EQ(trimmed->windows[0].group, "Gemini");  // the label is cleaned for the card only
}

TEST(AntigravityReading, BucketChoiceAndFractions) {
  // Two hours after kFixtureNow, so it is still ahead and does not drop the window.
  const std::string reset = "2026-03-14T12:00:00Z";
  struct Case {
    const char* what;
    Json buckets;
    std::vector<std::pair<std::string, std::uint32_t>> windows;  // id and leftPct
  };
  // Window word, fraction and reset time decide together. A missing window field can count as
  // weekly, while null, "daily" and "5H" match nothing. A numeric fraction is clamped to 0..1 and
  // turned into percent. A missing or null one gives 0 if the reset time is readable, else no
  // window; text or true drops the bucket even with a reset. In the rounding row, 0.29 * 100 is
  // 28.999999999999996 as a double, so plain truncation would give 28.
  const Case cases[] = {
      {"only objects count",
       {"5h", 7, {{"remainingFraction", 0.3}, {"window", "5h"}}},
       {{"a:G:5h", 30}}},
      {"the first five-hour bucket wins",
       {{{"remainingFraction", 0.3}, {"window", "5h"}},
        {{"remainingFraction", 0.9}, {"window", "5h"}}},
       {{"a:G:5h", 30}}},
      {"a weekly bucket wins over an earlier one without a window",
       {{{"remainingFraction", 0.1}}, {{"remainingFraction", 0.7}, {"window", "weekly"}}},
       {{"a:G:w", 70}}},
      {"a window of null is still a window field",
       {{{"remainingFraction", 0.1}, {"window", nullptr}}},
       {}},
      {"other window words are not read",
       {{{"remainingFraction", 0.1}, {"window", "daily"}},
        {{"remainingFraction", 0.2}, {"window", "5H"}}},
       {}},
      {"a fraction that is no number skips the bucket",
       {{{"remainingFraction", "0.9"}, {"resetTime", reset}, {"window", "5h"}},
        {{"remainingFraction", true}, {"resetTime", reset}, {"window", "weekly"}}},
       {}},
      {"no fraction and no readable reset: no window",
       {{{"resetTime", "soon"}, {"window", "5h"}}, {{"window", "weekly"}}},
       {}},
      {"no fraction but a reset: empty",
       {{{"resetTime", reset}, {"window", "5h"}}},
       {{"a:G:5h", 0}}},
      {"a null fraction is no fraction",
       {{{"remainingFraction", nullptr}, {"resetTime", reset}, {"window", "5h"}},
        {{"remainingFraction", nullptr}, {"window", "weekly"}}},
       {{"a:G:5h", 0}}},
      {"fractions outside 0..1 are clamped",
       {{{"remainingFraction", 1.7}, {"window", "5h"}},
        {{"remainingFraction", -0.2}, {"window", "weekly"}}},
       {{"a:G:5h", 100}, {"a:G:w", 0}}},
      {"fraction rounding: 0.29 is 29, not 28",
       {{{"remainingFraction", 0.29}, {"window", "5h"}}},
       {{"a:G:5h", 29}}},
      {"an empty bucket id is no id",
       {{{"bucketId", ""}, {"remainingFraction", 0.5}, {"window", "5h"}},
        {{"bucketId", 12}, {"remainingFraction", 0.5}, {"window", "weekly"}}},
       {{"a:G:5h", 50}, {"a:G:w", 50}}},
  };
  for (const auto& c : cases) {
    const auto r = payload_to_gauges("a", kFixtureNow,
                                     one_group({{"buckets", c.buckets}, {"displayName", "G"}}));
    // ASSERT, because r is dereferenced below; a failure here also skips the remaining rows.
    ASSERT_TRUE(r) << c.what;
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& w : r->windows) got.emplace_back(w.id, w.left_pct);
    EXPECT_EQ(got, c.windows) << c.what;
  }
}

TEST(AntigravityReading, ShapesWithoutGroupsAndPlans) {
  // Both plan sources are present: a tier name of only spaces counts as missing, and
  // planInfo.planName is taken in its place.
  const Json tier_blank = {
      {"userStatus",
       {{"planStatus", {{"planInfo", {{"planName", "Pro"}}}}}, {"userTier", {{"name", "   "}}}}}};
  EXPECT_EQ(payload_to_gauges("a", kFixtureNow, tier_blank), Reading{.plan = "Pro"});
  // The tier must be an object with a name; bare text is not taken as the plan.
  const Json tier_text = {{"userStatus", {{"userTier", "Ultra"}}}};
  EXPECT_EQ(payload_to_gauges("a", kFixtureNow, tier_text), Reading{});
  // The damage moves inward from row to row, from a null summary to a group without buckets. The
  // reading still exists each time, because the answer itself is an object.
  for (const Json& answer :
       {Json{{"quotaSummary", nullptr}}, Json{{"quotaSummary", {{"groups", "x"}}}},
        Json{{"quotaSummary", {{"groups", {1, "g", nullptr}}}}},
        one_group({{"buckets", Json::array({Json{{"window", "5h"}}})}, {"displayName", "G"}}),
        one_group({{"displayName", "G"}})}) {
    EXPECT_EQ(payload_to_gauges("a", kFixtureNow, answer), Reading{}) << answer;
  }
}

}  // namespace
}  // namespace aviary::engine
