/*
 * Checks the exact text that write() gives for Json and OrderedJson values, and append_number()
 * for bare doubles. Numbers come first, then layout and key order, then strings. The comparisons
 * are byte for byte, so a change in number form, spacing, key order or escaping shows up here.
 */
#include "util/json_write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace aviary::json {
namespace {

// append_number adds to the end of a string, so each call starts from an empty one.
std::string number(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

// Whole floats below 9e15 in size are written as plain digits, and other finite values in the
// shortest form that reads back the same. Negative zero loses its sign. JSON has no form for NaN
// or the infinities, so they become null.
TEST(JsonWrite, NumbersFollowTheWritersRules) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {9e15 - 1, "8999999999999999"},  // the last whole float written as an integer
      {-(9e15 - 1), "-8999999999999999"},
      {9e15, "9e+15"},  // from here on the shortest form
      {-9e15, "-9e+15"},
      {9007199254740992.0, "9007199254740992"},  // 2^53: shortest form happens to be plain digits
      {1e16, "1e+16"},
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-3.0, "-3"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e-7, "1e-07"},
      {123456.789, "123456.789"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.value), c.text) << "value " << c.value;
    // A double inside a document must come out the same as one written alone.
    EXPECT_EQ(write(Json(c.value)), c.text) << "value " << c.value;
  }
}

// The values are ones that rounding would spoil, among them thirds, 1e23 and 5e-324, the smallest
// positive double. The comparison is exact, with no tolerance.
TEST(JsonWrite, FloatsReadBackToTheSameDouble) {
  const double values[] = {0.1,  1.0 / 3, 2.0 / 3, 1e-7, 123.456e-300, 9e15 + 2, 4.35,
                           1e21, 1e22,    -1e-300, 0.3,  1e23,         5e-324,   6.02214076e23};
  for (const double v : values) {
    const std::string text = number(v);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    // The whole text must be used up; from_chars would otherwise succeed on a valid beginning.
    EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(back, v) << text;
  }
}

TEST(JsonWrite, IntegersAreWrittenAsTheyAre) {
  EXPECT_EQ(write(Json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(write(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  // This is 2^53 + 1, which no double can hold; a detour through double would give ...992.
  EXPECT_EQ(write(Json(9007199254740993LL)), "9007199254740993");  // not rounded through double
  EXPECT_EQ(write(Json(0)), "0");
  EXPECT_EQ(write(Json(-1)), "-1");
}

TEST(JsonWrite, CompactWithNoBlanks) {
  const Json doc = {{"list", {1, 2.5, nullptr, true, false, "x"}},
                    {"empty_list", Json::array()},
                    {"empty_object", Json::object()},
                    {"nested", {{"k", Json::array({Json::object()})}}}};
  // Plain Json sorts its keys, so the order differs from the one in the initializer above.
  EXPECT_EQ(write(doc), R"({"empty_list":[],"empty_object":{},"list":[1,2.5,null,true,false,"x"],)"
                        R"("nested":{"k":[{}]}})");
  EXPECT_EQ(write(Json()), "null");
  EXPECT_EQ(write(Json("")), R"("")");
}

// Bytes are compared, not letters: "B" (0x42) sorts before "a" (0x61), and "é" comes last because
// its first UTF-8 byte is 0xC3. A key sorts before longer keys that start with it.
TEST(JsonWrite, ObjectKeysComeOutInByteOrder) {
  const Json doc = {{"é", 1}, {"a", 2}, {"B", 3}, {"", 4}, {"aa", 5}, {"A", 6}};
  EXPECT_EQ(write(doc), R"({"":4,"A":6,"B":3,"a":2,"aa":5,"é":1})");
}

// The order holds inside nested objects too, and the number rules still apply: 2.0 becomes 2 and
// -0.0 becomes 0.
TEST(JsonWrite, OrderedObjectsKeepInsertionOrder) {
  OrderedJson doc = OrderedJson::object();
  doc["zeta"] = 1;
  doc["alpha"] = OrderedJson::object();
  doc["alpha"]["y"] = 2.0;
  doc["alpha"]["b"] = "t";
  doc["mid"] = OrderedJson::array({3, -0.0});
  EXPECT_EQ(write(doc), R"({"zeta":1,"alpha":{"y":2,"b":"t"},"mid":[3,0]})");
}

// The inputs are std::string with an explicit length where needed, because a plain C string would
// end at the zero byte.
TEST(JsonWrite, StringsAreEscapedAsJsonRequires) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL needs no escape
      {"a/b", R"("a/b")"},   // nor does the slash
      {"é€😀", "\"é€😀\""},    // UTF-8 is written as it is
      {"\u2028\u2029", "\"\u2028\u2029\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(Json(c.in)), c.out) << c.in;
}

// The first two bytes of E2 82 41 begin a valid sequence, so they share one U+FFFD, and 41
// survives as "A". In ED A0 80 the second byte may not follow the first, so each byte gets its
// own.
TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xff\x62", "\"a\uFFFDb\""},
      {"\xE2\x82\x41", "\"\uFFFDA\""},             // a cut-off sequence is one U+FFFD
      {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // a surrogate
      {"\"\xC0", "\"\\\"\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(Json(c.in)), c.out);

  Json bad_key = Json::object();
  // Keys go through the same repair as string values.
  bad_key["k\xff"] = 1;
  EXPECT_EQ(write(bad_key), "{\"k\uFFFD\":1}");
}

}  // namespace
}  // namespace aviary::json
