/*
 * Feeds JSON text through the tray item reader and checks which texts it rejects, which values
 * survive, and what the strip writer and the change check make of the result. Nearly every test
 * starts from text: `parsed` turns it into a JSON value, `read` hands that to `read_items_arg`,
 * and the outcome is either an error string or a vector of items. The not-a-number test builds its
 * item by hand, because JSON text cannot spell that value. The tests share no state.
 */
#include "desktop/tray_items.h"

#include <gtest/gtest.h>

#include "util/json_read.h"

namespace aviary::tray {
namespace {

// Text that does not parse fails the test here but does not stop it, since ASSERT_TRUE cannot be
// used in a function that returns a value. The caller then goes on with a default Json.
json::Json parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Json();
}

Result<std::vector<TrayItem>> read(std::string_view text) { return read_items_arg(parsed(text)); }

struct Rejected {
  const char* items;
  const char* error;
};

TEST(ReadItemsArg, RejectsWithTheReadersMessage) {
  // Messages are compared whole, so their wording is part of the contract. -1 and 256 are integers
  // outside 0 to 255 and give "invalid value", while 45.5 gives "invalid type". 1e2 is rejected
  // too although it equals 100, because the exponent makes it a floating point number. `used`,
  // `grey` and `gauges` may be left out but not be null or of another type.
  const Rejected cases[] = {
      {R"([{"level":5}])", "missing field `title`"},
      {R"([{"title":"a","gauges":[{"letter":"W"}]}])", "missing field `level`"},
      {R"([{"title":"a","gauges":[{"level":3}]}])", "missing field `letter`"},
      {R"([{"title":"a","gauges":[{"letter":"W","level":null}]}])",
       "invalid type: null, expected u8"},
      {R"([{"title":"a","level":45.5}])", "invalid type: floating point `45.5`, expected u8"},
      {R"([{"title":"a","level":-1}])", "invalid value: integer `-1`, expected u8"},
      {R"([{"title":"a","level":256}])", "invalid value: integer `256`, expected u8"},
      {R"([{"title":"a","level":1e2}])", "invalid type: floating point `100`, expected u8"},
      {R"([{"title":null}])", "invalid type: null, expected a string"},
      {R"([{"title":"a","used":null}])", "invalid type: null, expected a boolean"},
      {R"([{"title":"a","grey":1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"title":"a","gauges":null}])", "invalid type: null, expected a sequence"},
      {R"([{"title":"a","pace":"x"}])", "invalid type: string \"x\", expected f32"},
      {R"([{"title":"a","gauges":[3]}])", "invalid type: integer `3`, expected struct Gauge"},
      {R"([7])", "invalid type: integer `7`, expected struct TrayItem"},
      {R"({"title":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read(c.items);
    ASSERT_FALSE(r.ok()) << c.items;
    EXPECT_EQ(r.error(), c.error) << c.items;
  }
}

TEST(ReadItemsArg, NullMeansAbsentWhereTheFieldTakesIt) {
  // `used` and `grey` are missing from this text, not null, and read as false. The keys that are
  // null here behave as if they had not been written.
  auto r = read(R"([{"title":"t","level":null,"pace":null,"tip":null,"lead":null,"name":null,
                    "tail":null,"id":null,"start":null,
                    "gauges":[{"letter":"D","level":0,"pace":null,"mark":null,"text":null,
                               "reset":null}]}])");
  ASSERT_TRUE(r.ok()) << r.error();
  const TrayItem& it = r->front();
  EXPECT_FALSE(it.level);
  EXPECT_FALSE(it.pace);
  EXPECT_FALSE(it.start);
  EXPECT_FALSE(it.used);
  EXPECT_FALSE(it.grey);
  ASSERT_EQ(it.gauges.size(), 1u);
  EXPECT_FALSE(it.gauges[0].mark);
}

TEST(ReadItemsArg, KeepsValuesAndDropsExtraKeys) {
  // `left` and `key` match no field, so they cause no error and are gone from the written text
  // further down. `start` is kept as free JSON with its nested content.
  auto r = read(R"([{"title":"Claude","level":255,"pace":0.1,"used":true,"grey":false,
                    "left":40,"key":"k","id":"g1","start":{"state":"idle","n":[1,2]},
                    "gauges":[{"letter":"S","level":7,"mark":1e300,"text":"7%"}]}])");
  ASSERT_TRUE(r.ok()) << r.error();
  const TrayItem& it = r->front();
  EXPECT_EQ(it.level, 255);
  // Pace is stored in 32 bits, so it equals 0.1f and not the double 0.1. The writer still prints
  // 0.1, without the digits that widening to a double would add.
  EXPECT_EQ(it.pace, 0.1f);
  EXPECT_TRUE(it.used);
  EXPECT_EQ(it.id, "g1");
  ASSERT_TRUE(it.start);
  EXPECT_EQ(json::write(*it.start), R"({"n":[1,2],"state":"idle"})");
  EXPECT_TRUE(std::isinf(*it.gauges[0].mark));  // past the 32-bit range
  // The infinite mark comes out as null, as JSON has no infinity.
  EXPECT_EQ(write_strip_items_json(*r),
            R"([{"title":"Claude","level":255,"pace":0.1,"tip":null,"lead":null,"used":true,)"
            R"("grey":false,"gauges":[{"letter":"S","level":7,"pace":null,"mark":null,)"
            R"("text":"7%"}],"id":"g1","start":{"n":[1,2],"state":"idle"}}])");
}

TEST(ReadItemsArg, EmptyListIsValid) {
  auto r = read("[]");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(write_strip_items_json(*r), "[]");
}

TEST(WriteStripItems, LeavesOutAbsentNameAndId) {
  auto r = read(R"([{"title":"a","name":null}])");
  ASSERT_TRUE(r.ok());
  // Absence is written in two ways: level, pace, tip and lead become null, while name, id and
  // start lose their keys altogether.
  EXPECT_EQ(write_strip_items_json(*r),
            R"([{"title":"a","level":null,"pace":null,"tip":null,"lead":null,"used":false,)"
            R"("grey":false,"gauges":[]}])");
}

TEST(ItemsUnchanged, ComparesEveryField) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  // Two items that differ only in `left` are the same, since the reader drops that key. An absent
  // value differs from zero or empty text: mark null against 0, tip null against "". Inside
  // `start` the kind of number counts as well, so 1 and 1.0 differ, also when nested in a list.
  const Pair cases[] = {
      {R"([{"title":"a","gauges":[{"letter":"W","level":1,"mark":0.5}]}])",
       R"([{"title":"a","gauges":[{"letter":"W","level":1,"mark":0.5}],"left":3}])", true},
      {R"([{"title":"a","gauges":[{"letter":"W","level":1,"mark":null}]}])",
       R"([{"title":"a","gauges":[{"letter":"W","level":1,"mark":0}]}])", false},
      {R"([{"title":"a","start":1}])", R"([{"title":"a","start":1.0}])", false},
      {R"([{"title":"a","start":{"s":[1]}}])", R"([{"title":"a","start":{"s":[1]}}])", true},
      {R"([{"title":"a","start":{"s":[1]}}])", R"([{"title":"a","start":{"s":[1.0]}}])", false},
      // Narrowed to 32 bits, the two paces are the same float.
      {R"([{"title":"a","pace":0.1}])", R"([{"title":"a","pace":0.10000000149}])", true},
      {R"([{"title":"a"}])", R"([{"title":"a"},{"title":"a"}])", false},
      {R"([{"title":"a","tip":null}])", R"([{"title":"a","tip":""}])", false},
      {"[]", "[]", true},
  };
  for (const auto& c : cases) {
    auto a = read(c.a);
    auto b = read(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " / " << c.b;
    EXPECT_EQ(items_unchanged(*a, *b), c.same) << c.a << " / " << c.b;
  }
}

TEST(ItemsUnchanged, NotANumberNeverEquals) {
  TrayItem a;
  a.title = "a";
  a.pace = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so an item holding one is reported as changed even against its own
  // copy.
  EXPECT_FALSE(items_unchanged({a}, {a}));
  EXPECT_EQ(write_strip_items_json({a}).find("\"pace\":null") != std::string::npos, true);
}

}  // namespace
}  // namespace aviary::tray
