/*
 * Checks the path from JSON text to typed C++ values, and the wording of the errors along the way.
 * First come the two parsers, which share their syntax rules and differ over repeated keys; then
 * the getters, which take a field out of an object and hold it to a kind and a range; then the
 * same checks on a value already in hand, and the pointer lookups that return null. Many tests
 * compare whole error strings, so a change of wording in the library must be matched here.
 */
#include "util/json_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace aviary::json {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The spelling decides the kind: digits alone are unsigned, a minus sign makes them signed, and a
// fraction or exponent makes a float. So "-0" is a signed integer and "1e2" is a float although
// its value is whole. 18446744073709551615 is 2^64 - 1, the last value that fits an unsigned
// integer; one more turns into a float.
TEST(JsonRead, ParsesDocumentsAndKeepsNumberKinds) {
  const struct {
    const char* text;
    Json::value_t kind;
  } cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"-0", Json::value_t::number_integer},
      {"5.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"18446744073709551616", Json::value_t::number_float},  // too large for any integer
      {"\"x\"", Json::value_t::string},
      {"[]", Json::value_t::array},
      {" {} \n\t\r", Json::value_t::object},  // white space around is fine
      {"null", Json::value_t::null},
  };
  for (const auto& c : cases) {
    // The braced list needs a single element type, so parse and parse_strict must keep the same
    // signature for this loop to compile.
    for (const auto& reader : {parse, parse_strict}) {
      const auto r = reader(c.text);
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->type(), c.kind) << c.text;
    }
  }
  const auto doc = parse_strict(R"({"a":[1,{"b":"é"}],"c":-2.5})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(*doc, Json::parse(R"({"a":[1,{"b":"é"}],"c":-2.5})"));
}

// Besides cut-off and trailing text, the list holds a number beyond the range of double (1e400), a
// raw control character, a byte that is not UTF-8, a comment, a byte order mark and half of a
// surrogate pair. Both parsers must refuse each one.
TEST(JsonRead, RejectsWhatIsNotOneDocument) {
  const char* cases[] = {
      "",        "  \n",     "{",           "[1,]",    "{} x",
      "1 2",     "nul",      R"({"a":1,})", "'a'",     "NaN",
      "[1e400]", "\"\x01\"", "\"\xff\"",    "// c\n1", "\xEF\xBB\xBF{}",
      "[1]]",    "{\"a\"}",  "\"\\ud800\"",
  };
  for (const char* text : cases) {
    for (const auto& reader : {parse, parse_strict}) {
      const auto r = reader(text);
      ASSERT_FALSE(r.ok()) << text;
      // Only the opening words are compared, because the rest differs from case to case.
      EXPECT_THAT(r.error(), StartsWith("invalid JSON")) << text;
    }
  }
}

TEST(JsonRead, ErrorTextsArePlainAndShort) {
  EXPECT_EQ(parse("").error(), "invalid JSON: the text is empty");
  // Columns count from 1: the braces are 1 and 2, the blank is 3, and the stray x is 4.
  EXPECT_EQ(parse("{} x").error(),
            "invalid JSON at line 1, column 4: syntax error while parsing value - invalid literal; "
            "last read: '{} x'; expected end of input");
  EXPECT_THAT(parse("[1,\n2,]").error(), StartsWith("invalid JSON at line 2, column 3: "));
  EXPECT_THAT(parse("\xEF\xBB\xBF{}").error(), HasSubstr("byte order mark"));

  // Neither a long bad string nor a long number is echoed whole.
  const std::string long_string = "[\"" + std::string(5000, 'a') + "\x01\"]";
  // The lexer reads all 5000 letters before it meets the raw control character, so the token it
  // gives up on is the whole string.
  const auto bad_string = parse(long_string);
  ASSERT_FALSE(bad_string.ok());
  EXPECT_LT(bad_string.error().size(), 250u) << bad_string.error();
  // The end of the token is kept: that is where the lexer stopped.
  EXPECT_THAT(bad_string.error(), EndsWith("last read: '…" + std::string(32, 'a') + "<U+0001>'"));

  // Here the long string is valid and the fault comes after the closing brace, so the text read so
  // far has to be shortened as well.
  const auto trailing = parse(R"({"a":")" + std::string(5000, 'a') + R"("} x)");
  ASSERT_FALSE(trailing.ok());
  EXPECT_LT(trailing.error().size(), 250u) << trailing.error();

  // This is 10^400, while the largest double is about 1.8e308, so falling back to a float cannot
  // save it. The error keeps the tail of the number, hence the zeros after the ellipsis.
  const std::string long_number = "1" + std::string(400, '0');
  const auto overflow = parse(long_number);
  ASSERT_FALSE(overflow.ok());
  EXPECT_THAT(overflow.error(), StartsWith("invalid JSON: number overflow parsing '…000"));
  EXPECT_LT(overflow.error().size(), 120u) << overflow.error();
}

// A later value replaces the earlier one whole, with no merging: "b" ends as [3], and nothing of
// {"x":1} remains.
TEST(JsonRead, OrdinaryParseKeepsTheLastOfRepeatedKeys) {
  const auto r = parse(R"({"a":1,"b":{"x":1},"a":2,"b":[3]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"a":2,"b":[3]})"));
}

TEST(JsonRead, StrictParseRejectsRepeatedKeysAnywhere) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":1})", R"(duplicate key "a" in the top-level object)"},
      {R"({"a":1,"b":2,"a":{}})", R"(duplicate key "a" in the top-level object)"},
      {R"({"o":{"k":1,"k":2}})", R"(duplicate key "k" in the object at o)"},
      {R"({"o":{"p":{"k":1,"k":2}}})", R"(duplicate key "k" in the object at o.p)"},
      {R"({"list":[{"k":1},{"k":1,"k":2}]})", R"(duplicate key "k" in the object at list[1])"},
      {R"([[0,{"k":1,"k":2}]])", R"(duplicate key "k" in the object at [0][1])"},
      {R"({"\u00e9":1,"é":2})", R"(duplicate key "é" in the top-level object)"},  // same once read
  };
  for (const auto& c : cases) {
    const auto r = parse_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    // The ordinary parser accepts the same text, which shows that the repeated key alone caused
    // the refusal.
    EXPECT_TRUE(parse(c.text).ok()) << c.text;
  }
}

// Each object has its own set of keys, even when one is nested under a key of the same name. Case
// and trailing blanks count, so "a", "A" and "a " are three keys.
TEST(JsonRead, StrictParseAllowsTheSameKeyInDifferentObjects) {
  const char* cases[] = {
      R"({"a":{"k":1},"b":{"k":2}})",
      R"([{"k":1},{"k":2}])",
      R"({"k":{"k":{"k":1}}})",
      R"({"a":1,"A":2,"a ":3})",
  };
  for (const char* text : cases) {
    const auto r = parse_strict(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, Json::parse(text));
  }
}

// Of the 300 letters the message keeps the first 40, then an ellipsis inside the quotes.
TEST(JsonRead, RepeatedLongKeyIsCutInTheError) {
  const std::string key(300, 'k');
  const auto r = parse_strict("{\"" + key + "\":1,\"" + key + "\":2}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate key \"" + std::string(40, 'k') + "…\" in the top-level object");
}

TEST(JsonRead, DeepNestingIsRefused) {
  // Builds arrays inside arrays: a depth of 2 gives "[[]]".
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // 512 levels are the last depth allowed and 513 the first refused, so this pair pins the limit
  // from both sides.
  EXPECT_TRUE(parse_strict(nested(512)).ok());
  const auto deep = parse_strict(nested(513));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "invalid JSON: nested deeper than 512 levels");
  // The brackets are never closed either, so only failure is checked and not which reason is
  // given.
  EXPECT_FALSE(parse(std::string(100000, '[')).ok());
}

class JsonGet : public ::testing::Test {
 protected:
  // Built anew for each test. The numbers sit on the edges: "max" is 2^63 - 1, "over" is 2^63,
  // "u64max" is 2^64 - 1 and "huge" is 2^64, which the parser can hold only as a float. The strict
  // parser reads this text, so a field name added twice would leave no document to test.
  const Json doc = parse_strict(R"({
    "max": 9223372036854775807, "over": 9223372036854775808, "min": -9223372036854775808,
    "neg": -1, "zero": 0, "u64max": 18446744073709551615, "huge": 18446744073709551616,
    "half": 1.5, "two": 2.0, "neg_half": -1.5, "text": "12", "nothing": null, "yes": true,
    "list": [1], "obj": {}, "long": ")" +
                                std::string(500, 'x') + R"("})")
                       .value();
};

// A number too large for the type is reported as out of range, even "huge", which is stored as a
// float and must still be printed in plain digits. A float such as 2.0 is refused for its kind
// although its value is whole, and the text "12" is not converted.
TEST_F(JsonGet, I64KeepsToItsRange) {
  EXPECT_EQ(get_i64(doc, "max").value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(get_i64(doc, "min").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(get_i64(doc, "neg").value(), -1);
  EXPECT_EQ(get_i64(doc, "zero").value(), 0);

  const struct {
    const char* key;
    const char* error;
  } failures[] = {
      {"over", R"(field "over": 9223372036854775808 is out of range for a signed 64-bit integer)"},
      {"u64max",
       R"(field "u64max": 18446744073709551615 is out of range for a signed 64-bit integer)"},
      {"huge", R"(field "huge": 18446744073709551616 is out of range for a signed 64-bit integer)"},
      {"half", R"(field "half": expected an integer, found 1.5)"},
      {"two", R"(field "two": expected an integer, found 2.0)"},
      {"text", R"(field "text": expected an integer, found "12")"},
      {"nothing", R"(field "nothing": expected an integer, found null)"},
      {"yes", R"(field "yes": expected an integer, found true)"},
      {"list", R"(field "list": expected an integer, found an array)"},
      {"obj", R"(field "obj": expected an integer, found an object)"},
      {"absent", R"(field "absent" is missing)"},
  };
  for (const auto& f : failures) {
    const auto r = get_i64(doc, f.key);
    ASSERT_FALSE(r.ok()) << f.key;
    EXPECT_EQ(r.error(), f.error);
  }
}

// The sign is judged before the fraction: -1.5 is told that it must not be negative, while 1.5 is
// told that it is not an integer. "over", refused as a signed integer, fits here.
TEST_F(JsonGet, U64KeepsToItsRange) {
  EXPECT_EQ(get_u64(doc, "over").value(), 9223372036854775808ULL);
  EXPECT_EQ(get_u64(doc, "u64max").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get_u64(doc, "zero").value(), 0u);

  const struct {
    const char* key;
    const char* error;
  } failures[] = {
      {"neg", R"(field "neg": expected a non-negative integer, found -1)"},
      {"min", R"(field "min": expected a non-negative integer, found -9223372036854775808)"},
      {"huge",
       R"(field "huge": 18446744073709551616 is out of range for an unsigned 64-bit integer)"},
      {"half", R"(field "half": expected an integer, found 1.5)"},
      {"neg_half", R"(field "neg_half": expected a non-negative integer, found -1.5)"},
      {"two", R"(field "two": expected an integer, found 2.0)"},
      {"text", R"(field "text": expected an integer, found "12")"},
      {"absent", R"(field "absent" is missing)"},
  };
  for (const auto& f : failures) {
    const auto r = get_u64(doc, f.key);
    ASSERT_FALSE(r.ok()) << f.key;
    EXPECT_EQ(r.error(), f.error);
  }
}

TEST_F(JsonGet, OtherKinds) {
  EXPECT_EQ(get_f64(doc, "half").value(), 1.5);
  EXPECT_EQ(get_f64(doc, "neg").value(), -1.0);
  // 2^64 - 1 has no exact double. Both the result and the literal round to 2^64, so they compare
  // equal.
  EXPECT_EQ(get_f64(doc, "u64max").value(), 18446744073709551615.0);
  EXPECT_EQ(get_string(doc, "text").value(), "12");
  EXPECT_EQ(get_bool(doc, "yes").value(), true);

  EXPECT_EQ(get_f64(doc, "text").error(), R"(field "text": expected a number, found "12")");
  EXPECT_EQ(get_f64(doc, "nothing").error(), R"(field "nothing": expected a number, found null)");
  EXPECT_EQ(get_string(doc, "zero").error(), R"(field "zero": expected a string, found 0)");
  EXPECT_EQ(get_string(doc, "absent").error(), R"(field "absent" is missing)");
  EXPECT_EQ(get_bool(doc, "text").error(), R"(field "text": expected true or false, found "12")");
  // Zero does not stand for false; only a JSON boolean will do.
  EXPECT_EQ(get_bool(doc, "zero").error(), R"(field "zero": expected true or false, found 0)");
}

// The value has 500 letters; the message shows 40 and an ellipsis, still within quotes.
TEST_F(JsonGet, LongValuesAreNotEchoedWhole) {
  const auto r = get_i64(doc, "long");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "field \"long\": expected an integer, found \"" + std::string(40, 'x') + "…\"");
}

// When the container itself is wrong, the error says what was found in its place: an array by its
// kind, a short string by its value.
TEST(JsonGetOutsideObjects, NeedsAnObject) {
  EXPECT_EQ(get_i64(Json::array(), "n").error(),
            R"(expected an object holding field "n", found an array)");
  EXPECT_EQ(get_string(Json("s"), "n").error(),
            R"(expected an object holding field "n", found "s")");
}

// These functions take a label where the getters take a key. The label opens the message as it is,
// so it reads "limit: ..." and not "field "limit": ...".
TEST(JsonAs, ValuesInHand) {
  EXPECT_EQ(as_i64(Json(-7), "limit").value(), -7);
  EXPECT_EQ(as_u64(Json(7), "limit").value(), 7u);  // built in code as a signed integer
  EXPECT_EQ(as_i64(Json(7u), "limit").value(), 7);
  EXPECT_EQ(as_u64(Json(-1), "limit").error(), "limit: expected a non-negative integer, found -1");
  EXPECT_EQ(as_i64(Json(0.5), "item 3").error(), "item 3: expected an integer, found 0.5");
  // Negative zero built as a float stays a float, and its sign and fraction show in the message.
  EXPECT_EQ(as_i64(Json(-0.0), "x").error(), "x: expected an integer, found -0.0");
  EXPECT_EQ(as_i64(Json(1e300), "x").error(),
            "x: 1e+300 is out of range for a signed 64-bit integer");
  // 2^63 as a float is just past the range; the largest float below it is inside but still not
  // an integer as written.
  EXPECT_THAT(as_i64(Json(9223372036854775808.0), "x").error(), HasSubstr("out of range"));
  // The signed range is not symmetric: -2^63 is its lowest value, so this float is in range and is
  // refused only for its kind.
  EXPECT_THAT(as_i64(Json(-9223372036854775808.0), "x").error(), HasSubstr("expected an integer"));
}

// Null stands for both a missing key and a container that is not an object, so callers cannot tell
// the two apart from the result.
TEST(Member, FindsAKeyOnlyInAnObject) {
  const Json doc = Json::parse(R"({"a":{"b":1},"n":2})");
  ASSERT_NE(member(doc, "n"), nullptr);
  EXPECT_EQ(*member(doc, "n"), 2);
  EXPECT_EQ(member(doc, "missing"), nullptr);
  EXPECT_EQ(member(nullptr, "n"), nullptr);
  EXPECT_EQ(member(Json::array({1}), "n"), nullptr);
  ASSERT_NE(object_member(doc, "a"), nullptr);
  EXPECT_EQ(object_member(doc, "n"), nullptr);  // there, but not an object
  // One lookup's result can be the next one's input. The inner call finds {"b":1}, but b holds a
  // number, so the outer call gives null.
  EXPECT_EQ(object_member(object_member(doc, "a"), "b"), nullptr);
}

// The result names the key alone, without the path that parse_strict reports. An empty result
// means that no repeat was found.
TEST(FindDuplicateField, NamesTheFieldGivenTwiceInOneObject) {
  EXPECT_EQ(find_duplicate_field(R"({"items":[{"title":"a","title":"b"}]})"),
            "duplicate field `title`");
  EXPECT_EQ(find_duplicate_field(
                R"({"items":[{"title":"a","gauges":[{"letter":"W","level":1,"level":2}]}]})"),
            "duplicate field `level`");
  // The same key in two sibling objects is no duplicate.
  EXPECT_EQ(find_duplicate_field(R"({"items":[{"title":"a"},{"title":"b"}]})"), std::nullopt);
  // Text that does not parse also gives an empty result, so that result does not prove the text is
  // valid JSON.
  EXPECT_EQ(find_duplicate_field("not json"), std::nullopt);
}

}  // namespace
}  // namespace aviary::json
