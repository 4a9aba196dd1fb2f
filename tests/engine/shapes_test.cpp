/*
 * Checks the short texts that describe an unexpected answer by its field names, and the helpers
 * that read an error code, a field, a time or a number out of JSON whose type is not known
 * beforehand. Most tests are tables of a JSON text and its expected result. Two rules run through
 * the descriptions: names are cleaned and cut, and values such as keys or addresses must not
 * appear. The error code is the exception, a value that is shown, but it goes through the same
 * cleaning.
 */
#include "engine/shapes.h"

#include <gtest/gtest.h>

#include <limits>

#include "util/json_read.h"
#include "util/text.h"

namespace aviary::engine {
namespace {

using json::Json;

// Uses EXPECT because ASSERT returns without a value and so does not fit a function that returns
// Json. A text that fails to parse is reported, and the test goes on with null.
Json parse(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Json();
}

TEST(CleanFieldName, KeepsAsciiLettersDigitsAndUnderscoresUpTo40) {
  EXPECT_EQ(clean_field_name("usage-items.total"), "usageitemstotal");
  EXPECT_EQ(clean_field_name(std::string(50, 'q')), std::string(40, 'q'));
  // Dropped characters do not count towards the 40.
  std::string spaced;
  // 45 letters among 90 characters: cutting before cleaning would leave just 20 letters, so 40
  // shows that cleaning comes first.
  for (int i = 0; i < 45; ++i) spaced += "a-";
  EXPECT_EQ(clean_field_name(spaced), std::string(40, 'a'));
  // The literal is split because a hex escape takes every hex digit that follows, and the e would
  // become part of \x9F.
  EXPECT_EQ(clean_field_name("gr\xC3\xB6\xC3\x9F"
                             "e_2"),
            "gre_2");
  // Quotes, braces and colons are dropped, so a field name can't pass for JSON structure in the
  // text it ends up in.
  EXPECT_EQ(clean_field_name("\"}, {\"x\": 1"), "x1");
  EXPECT_EQ(clean_field_name(""), "");
}

TEST(AnswerFieldList, SortedCleanedNamesOrNone) {
  struct Case {
    const char* answer;
    const char* list;
  };
  // In byte order capitals come before the underscore and the underscore before small letters,
  // hence B,_,a.
  const Case cases[] = {
      {R"({"b":1,"a":2})", "a,b"},
      {R"({"a":1,"B":2,"_":3})", "B,_,a"},  // byte order
      {R"({"user-name":"x","e.mail":"y"})", "email,username"},
      {R"({"-":1,"a":2})", ",a"},  // a name with nothing kept is an empty item
      {R"({})", ""},
      {R"([{"a":1}])", "none"},
      {R"(5)", "none"},
      {R"("text")", "none"},
      {R"(null)", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(answer_field_list(parse(c.answer)), c.list);
  }
}

// An answer of 150,000 keys once made a rejection text of 2.9 MB.
TEST(AnswerFieldList, ManyFieldsAreCutWithAnEllipsis) {
  Json many = Json::object();
  // Starting at 1,000,000 gives all keys seven digits, so byte order equals number order and the
  // list is known to begin with k1000000.
  for (int i = 0; i < 150'000; ++i) many["k" + std::to_string(1'000'000 + i)] = 0;
  const std::string list = answer_field_list(many);
  // Counted in characters, not bytes: the ellipsis alone takes three bytes in UTF-8. The limit
  // includes it.
  EXPECT_EQ(text::scalar_count(list), kAnswerTextLimit);
  EXPECT_TRUE(list.starts_with("k1000000,k1000001,")) << list;
  EXPECT_TRUE(list.ends_with("…")) << list;

  for (const std::string& shape :
       {json_shape_text(Json{{"a", many}}), json_shape_text(Json{{"a", Json::array({many})}}),
        manus_answer_shape_text(Json{{"data", many}}),
        grok_billing_shape_text(Json{{"config", many}}), unexpected_answer_text("codex", many)}) {
    // The extra 40 make room for the words around a list, such as "codex: unexpected answer,
    // fields ", which is 33 characters long.
    EXPECT_LE(text::scalar_count(shape), kAnswerTextLimit + 40) << shape;
    EXPECT_TRUE(shape.ends_with("…")) << shape;
  }
}

TEST(UnexpectedAnswerText, NamesTheSourceAndFieldsButNoValue) {
  // The answer holds a secret and an address as values; the exact comparison below shows that
  // neither gets through.
  Json answer = parse(R"({"ok":false,"data":{"balance":"sk-secret-123"},"email":"me@x.org"})");
  const std::string text = unexpected_answer_text("kimi", answer);
  EXPECT_EQ(text, "kimi: unexpected answer, fields data,email,ok");
  EXPECT_EQ(unexpected_answer_text("deepseek", Json::array()),
            "deepseek: unexpected answer, fields none");
}

TEST(JsonShapeText, AddsTheFirstArrayOfObjectsElseTheFirstObject) {
  struct Case {
    const char* answer;
    const char* shape;
  };
  // After the top-level names comes one nested list at most. An array qualifies through its first
  // element, so [1,2] and [] are passed over, while [{}] qualifies and gives an empty list. Both
  // the outer and the nested names are cleaned.
  const Case cases[] = {
      {R"({"data":[{"b":1,"a":2}],"meta":{"z":1}})", "data,meta / data[0]: a,b"},
      // the array is preferred even when an object field comes first
      {R"({"a":{"x":1},"b":[{"y":"secret"}]})", "a,b / b[0]: y"},
      {R"({"a":{"x":1},"b":{"y":2}})", "a,b / a: x"},
      {R"({"a":[1,2],"b":{"y":2}})", "a,b / b: y"},  // first element not an object
      {R"({"a":[],"n":5})", "a,n"},
      {R"({"a":"text","n":5})", "a,n"},
      {R"({"my-list":[{"k.1":1}]})", "mylist / mylist[0]: k1"},
      {R"({"a":[{}]})", "a / a[0]: "},
      {R"([{"a":1}])", "none"},
      {R"(null)", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string shape = json_shape_text(parse(c.answer));
    EXPECT_EQ(shape, c.shape);
    // The second row has this word as a value, so the check would catch a shape that printed
    // values.
    EXPECT_EQ(shape.find("secret"), std::string::npos);
  }
}

TEST(ApiErrorText, FirstTextOrNumberAmongTheKnownPlaces) {
  struct Case {
    const char* answer;
    const char* code;
  };
  // The places are error.code, error.type, code and base_resp.status_code, and one that holds
  // null, a bool, an array or an object is passed over. What is found is cleaned like a field
  // name, so -1 becomes 1, 1.5 becomes 15 and E-1 becomes E1. A message text is not used, nor is
  // an error that is plain text itself.
  const Case cases[] = {
      {R"({"error":{"code":"invalid_api_key","type":"auth"}})", "invalid_api_key"},
      {R"({"error":{"code":null,"type":"authentication_error"}})", "authentication_error"},
      {R"({"error":{"code":401}})", "401"},
      {R"({"error":{"code":-1}})", "1"},
      {R"({"error":{"code":1.5}})", "15"},
      {R"({"error":{"code":true,"type":["x"]},"code":"E-1"})", "E1"},
      {R"({"error":"quota exceeded","code":429})", "429"},
      {R"({"base_resp":{"status_code":1004,"status_msg":"login fail"}})", "1004"},
      {R"({"code":{"x":1},"base_resp":{"status_code":"2049"}})", "2049"},
      {R"({"error":{"message":"boom"}})", ""},
      {R"({})", ""},
      {R"([])", ""},
      {R"("invalid_api_key")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(api_error_text(parse(c.answer)), c.code);
  }
  // The 40 character limit of field names holds for codes as well.
  EXPECT_EQ(api_error_text(Json{{"code", std::string(60, 'z') + "!"}}), std::string(40, 'z'));
}

TEST(ManusAnswerShapeText, FirstObjectAmongTheKnownFields) {
  EXPECT_EQ(manus_answer_shape_text(parse(R"({"ok":false,"data":{"credits":1}})")),
            "data,ok / data: credits");
  // data is known but holds a text, so the search goes on to result.
  EXPECT_EQ(manus_answer_shape_text(parse(R"({"data":"x","result":{"total":1,"left":2}})")),
            "data,result / result: left,total");
  // response is chosen although availableCredits sorts first and is an object too: the order of
  // the known fields decides, not the alphabet.
  EXPECT_EQ(manus_answer_shape_text(parse(R"({"availableCredits":{"n":1},"response":{"m":1}})")),
            "availableCredits,response / response: m");
  EXPECT_EQ(manus_answer_shape_text(parse(R"({"other":{"n":1}})")), "other");
  EXPECT_EQ(manus_answer_shape_text(parse(R"([1])")), "none");
}

TEST(GrokBillingShapeText, AddsConfigWhenItIsAnObject) {
  EXPECT_EQ(grok_billing_shape_text(parse(R"({"config":{"limit":1,"tier":"x"},"used":2})")),
            "config,used / config: limit,tier");
  // An array under config adds nothing, even with an object inside, unlike in json_shape_text.
  EXPECT_EQ(grok_billing_shape_text(parse(R"({"config":[{"limit":1}]})")), "config");
  EXPECT_EQ(grok_billing_shape_text(parse(R"("x")")), "none");
}

TEST(JsonFieldText, TextAsIsOtherValuesAsCompactJson) {
  Json v = parse(R"({"s":"a \"b\"","n":5,"f":1.5,"o":{"z":1,"a":[true,null]},"nul":null})");
  EXPECT_EQ(json_field_text(v, "s"), "a \"b\"");
  EXPECT_EQ(json_field_text(v, "n"), "5");
  EXPECT_EQ(json_field_text(v, "f"), "1.5");
  // Nested keys come out sorted, not in the order of the input.
  EXPECT_EQ(json_field_text(v, "o"), R"({"a":[true,null],"z":1})");
  EXPECT_EQ(json_field_text(v, "nul"), "null");
  // A missing field, or a value that is not an object, gives an empty text, which keeps it apart
  // from a field that is null and gives "null".
  EXPECT_EQ(json_field_text(v, "missing"), "");
  EXPECT_EQ(json_field_text(parse(R"(["s"])"), "s"), "");
}

TEST(JsonEpochSecs, SecondsFromTextsAndNumbers) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Json in;
    std::optional<std::int64_t> out;
  };
  // Numbers and texts of digits follow one rule: above 10^12 they are divided by 1000, fractions
  // are cut, and what does not fit is held at kMin or kMax. The text 1e400 is too large even for a
  // double and still ends at kMax. NaN gives 0. Types other than text and number give no time.
  const Case cases[] = {
      {1700000000000, 1700000000},  // above 10^12: milliseconds
      {1700000000, 1700000000},
      {1000000000000, 1000000000000},  // exactly 10^12 stays seconds
      {1700000000.9, 1700000000},
      {-1.5, -1},  // toward zero
      {"1700000000", 1700000000},
      {"1700000000000", 1700000000},
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T23:13:20.999+01:00", 1700000000},
      {"1969-12-31T23:59:59.5Z", -1},  // fractions dropped, to the earlier second
      {" 1700000000", std::nullopt},   // no trimming
      {"1700000000 ", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"NaN", 0},  // texts of not-finite floats follow the rule for such numbers
      {"-nan", 0},
      {"inf", kMax},
      {"+Infinity", kMax},
      {"-INF", kMin},
      {" inf", std::nullopt},
      {"infinit", std::nullopt},
      {"soon", std::nullopt},
      {1e30, kMax},
      {-1e30, kMin},
      {"1e400", kMax},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(json_epoch_secs(&c.in), c.out);
  }
  EXPECT_EQ(json_epoch_secs(nullptr), std::nullopt);
  // The table has NaN as a text; this is the number itself, which must give the same 0.
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json_epoch_secs(&nan), 0);
}

TEST(JsonHasNumber, LooksAtValWhenPresent) {
  struct Case {
    const char* in;
    bool out;
  };
  // If val is present, it is judged in place of the object. Spaces around a text are allowed here,
  // unlike in json_epoch_secs, and texts of NaN and infinity count as numbers, but the whole text
  // has to match, so "nana" does not.
  const Case cases[] = {
      {R"({"val":"12.5"})", true},
      {R"({"val":" 7 "})", true},
      {R"({"val":3})", true},
      {R"({"val":null})", false},
      {R"({"val":"x"})", false},
      {R"({"other":1})", false},
      {R"(5)", true},
      {R"(" -1e3 ")", true},
      {R"("inf")", true},
      {R"({"val":" NaN "})", true},
      {R"("-Infinity")", true},
      {R"("nana")", false},
      {R"("")", false},
      {R"(true)", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Json v = parse(c.in);
    EXPECT_EQ(json_has_number(&v), c.out);
  }
  // A null pointer is accepted and counts as no number, just as json_epoch_secs gives no time for
  // it.
  EXPECT_FALSE(json_has_number(nullptr));
}

}  // namespace
}  // namespace aviary::engine
