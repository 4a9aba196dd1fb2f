/*
 * Feeds JSON payloads to read_args and checks the values it gives and the wording of its
 * rejections. A spec names a key, its type and whether it may be left out; read_args takes the
 * specs in order and returns either typed values or one error text. The first test walks a table
 * of single-key payloads, the second reads accepted values back, and the last settles which of two
 * failures is told.
 */
#include "commands/args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace aviary::commands {
namespace {

using ::testing::StartsWith;

// One payload read against a single spec, for key "k" of command "c". In accepted rows the reason
// is empty and is not looked at.
struct ReadCase {
  ArgType type;
  bool optional;
  const char* payload;
  bool ok;
  const char* reason;  // the start of the reason after "`: ", when rejected
};

TEST(ReadArgs, ChecksEveryTypeAsTheTableSays) {
  using T = ArgType;
  // An integer refuses 3.0 although it is whole, while a number takes 3. The value
  // 18446744073709551615 is an integer but does not fit a signed 64-bit one, so it is an invalid
  // value, not an invalid type. For an optional key null counts as left out; a required `any`
  // accepts null yet still needs the key. A payload that is no object has no keys, so [] passes
  // for an optional key and fails for a required one.
  const ReadCase cases[] = {
      {T::integer, false, R"({"k":-3})", true, ""},
      {T::integer, false, R"({"k":3.0})", false, "invalid type: floating point"},
      {T::integer, false, R"({"k":18446744073709551615})", false, "invalid value: integer"},
      {T::integer, false, R"({"k":true})", false, "invalid type: boolean `true`"},
      {T::number, false, R"({"k":3})", true, ""},
      {T::number, false, R"({"k":-0.25})", true, ""},
      {T::number, false, R"({"k":"3"})", false, "invalid type: string \"3\", expected f64"},
      {T::boolean, false, R"({"k":false})", true, ""},
      {T::boolean, false, R"({"k":0})", false, "invalid type: integer `0`"},
      {T::text, false, R"({"k":""})", true, ""},
      {T::text, false, R"({"k":null})", false, "invalid type: null, expected a string"},
      {T::text, false, R"({"k":["a"]})", false, "invalid type: sequence"},
      {T::texts, false, R"({"k":["a","b"]})", true, ""},
      {T::texts, false, R"({"k":[]})", true, ""},
      {T::texts, false, R"({"k":["a",1]})", false, "invalid type: integer `1`, expected a string"},
      {T::texts, false, R"({"k":"a"})", false, "invalid type: string"},
      {T::items, false, R"({"k":[{"title":"t"}]})", true, ""},
      {T::items, false, R"({"k":[1]})", false,
       "invalid type: integer `1`, expected struct TrayItem"},
      {T::items, false, R"({"k":[{"title":"a","title":"b"}]})", false, "duplicate field `title`"},
      {T::rects, false, R"({"k":[[0,1,2.5,3]]})", true, ""},
      {T::rects, false, R"({"k":[[0,1,2]]})", false, "invalid length 3"},
      {T::rects, false, R"({"k":[[0,1,2,"3"]]})", false, "invalid type: string"},
      {T::any, false, R"({"k":null})", true, ""},
      {T::any, false, R"({"k":{"x":[1]}})", true, ""},
      {T::any, false, R"({})", false, "command c missing required key k"},
      {T::number, true, R"({})", true, ""},
      {T::number, true, R"({"k":null})", true, ""},
      {T::number, true, R"({"k":"1"})", false, "invalid type: string"},
      {T::text, true, R"([])", true, ""},
      {T::text, false, R"([])", false, "command c missing required key k"},
      {T::text, false, R"("k")", false, "command c missing required key k"},
      {T::text, false, R"({"K":"x"})", false, "command c missing required key k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const ArgSpec spec{"k", c.type, c.optional};
    auto args = read_args("c", std::span(&spec, 1), c.payload);
    EXPECT_EQ(args.ok(), c.ok);
    // The text is compared only when the row expects a failure and there was one; a wrong outcome
    // is already reported above, and a good result has no error to read.
    if (!c.ok && !args.ok()) {
      EXPECT_THAT(args.error(),
                  StartsWith(std::string("invalid args `k` for command `c`: ") + c.reason));
    }
  }
}

TEST(ReadArgs, GivesTheValuesByKey) {
  // "x" is optional and missing from the payload, and the payload's "extra" has no spec: neither
  // makes the reading fail.
  const ArgSpec specs[] = {{"n", ArgType::integer},    {"x", ArgType::number, true},
                           {"t", ArgType::text, true}, {"ids", ArgType::texts},
                           {"rects", ArgType::rects},  {"any", ArgType::any}};
  auto args = read_args(
      "c", specs, R"({"n":7,"t":"hi","ids":["a"],"rects":[[1,2,3,4]],"any":{"q":1},"extra":0})");
  ASSERT_TRUE(args.ok()) << args.error();
  EXPECT_EQ(args->integer("n"), 7);
  EXPECT_FALSE(args->has("x"));
  EXPECT_EQ(args->opt_number("x"), std::nullopt);
  EXPECT_EQ(args->opt_text("t"), "hi");
  EXPECT_EQ(args->texts("ids"), std::vector<std::string>{"a"});
  EXPECT_EQ(args->rects("rects"), (std::vector<Rect>{{1, 2, 3, 4}}));
  EXPECT_EQ(args->json("any"), (json::Json{{"q", 1}}));
}

TEST(ReadArgs, StopsAtTheFirstFailingKey) {
  // Here "a" is missing and "b" has the wrong type. The order of the specs decides, so "a" is
  // told, even though "b" is the key the payload holds.
  const ArgSpec specs[] = {{"a", ArgType::text}, {"b", ArgType::boolean}};
  auto both_bad = read_args("two", specs, R"({"b":"no"})");
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error(),
            "invalid args `a` for command `two`: command two missing required key a");
  // With "a" in order the reading gets as far as "b", which shows that the first error had hidden
  // this one.
  auto second_bad = read_args("two", specs, R"({"a":"x","b":"no"})");
  ASSERT_FALSE(second_bad.ok());
  EXPECT_THAT(second_bad.error(), StartsWith("invalid args `b` for command `two`: "));
}

}  // namespace
}  // namespace aviary::commands
