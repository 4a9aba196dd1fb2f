/*
 * Checks the on-disk cache of a source's last answer and the copying of in-memory source slots
 * together with their age. `write_source_cache` stores a value when it gets one and recalls the
 * stored one when it gets nullopt. Slot tests fill a slot under its lock, leave the scope to
 * release it, and then take the copy. Times are milliseconds around the fixed `kNow` and ages are
 * whole seconds, so results do not depend on the real clock.
 */
#include "engine/caches.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::engine {
namespace {

using aviary::testing::read_file;
using aviary::testing::ScratchDir;
using aviary::testing::write_file;
using json::Json;

constexpr std::int64_t kNow = 1'767'225'600'000;

TEST(SourceCache, FileName) {
  EXPECT_EQ(cache_file_path("/d", "codex"), std::filesystem::path("/d/last-codex.json"));
  EXPECT_EQ(cache_file_path("/d", "a1b2"), std::filesystem::path("/d/last-a1b2.json"));
}

TEST(SourceCache, StoresAtBeforeDataAndHandsTheValueBack) {
  ScratchDir dir;
  const auto path = dir / "last-codex.json";
  const Json value = {{"z", 1}, {"a", 2.5}};
  const CacheRecall back = write_source_cache(path, value, kNow);
  EXPECT_EQ(back.value, value);
  // A value that was just stored comes back without an age; an age appears when the value is
  // recalled from disk.
  EXPECT_FALSE(back.age_s);
  EXPECT_EQ(read_file(path), "{\"at\":1767225600000,\"data\":{\"a\":2.5,\"z\":1}}");

  // 4999 ms is 4 s, as the part of a second is dropped.
  const CacheRecall later = write_source_cache(path, std::nullopt, kNow + 4999);
  EXPECT_EQ(later.value, value);
  EXPECT_EQ(later.age_s, 4);
}

TEST(SourceCache, FailedWriteKeepsTheLastGoodAnswer) {
  ScratchDir dir;
  const auto path = dir / "last-codex.json";
  ASSERT_TRUE(store_source_cache(path, Json{{"good", true}}, kNow));
  // Block the temporary file's name so the next write cannot complete.
  std::filesystem::create_directories(dir /
                                      ("last-codex.json." + std::to_string(::getpid()) + ".tmp"));
  // The new text goes to the temporary file first. A directory now occupies that name, which
  // includes the process id, so the write fails before the real file is touched and the first
  // answer can still be recalled.
  EXPECT_FALSE(store_source_cache(path, Json{{"good", false}}, kNow + 1000));
  EXPECT_EQ(recall_source_cache(path, kNow + 1000).value, (Json{{"good", true}}));
}

TEST(SourceCache, Recall) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<Json> value;
    std::optional<std::int64_t> age_s;
  };
  const std::string now = std::to_string(kNow);
  // A time slightly ahead of the clock is accepted with a negative age, 59 s giving -59, but at 61
  // s ahead the data is dropped too. An `at` that is missing, text or a fraction costs just the
  // age and the data survives. The extreme row has no age because subtracting the lowest 64-bit
  // integer from `kNow` would overflow.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, std::nullopt, std::nullopt},
      {"not JSON", "{\"at\":", std::nullopt, std::nullopt},
      {"a list", "[1,2]", std::nullopt, std::nullopt},
      {"61 s ahead", "{\"at\":" + std::to_string(kNow + 61000) + ",\"data\":1}", std::nullopt,
       std::nullopt},
      {"59 s ahead", "{\"at\":" + std::to_string(kNow + 59000) + ",\"data\":1}", Json(1), -59},
      {"fraction at", "{\"at\":1767225500000.5,\"data\":{\"k\":1}}", Json{{"k", 1}}, std::nullopt},
      {"no at", "{\"data\":\"x\"}", Json("x"), std::nullopt},
      {"no data", "{\"at\":" + now + "}", std::nullopt, 0},
      {"negative at", "{\"at\":-5000,\"data\":2}", Json(2), (kNow + 5000) / 1000},
      {"extreme at", "{\"at\":-9223372036854775808,\"data\":3}", Json(3), std::nullopt},
      {"at as text", "{\"at\":\"1\",\"data\":4}", Json(4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto path = dir / "last-antigravity.json";
    if (c.file) write_file(path, *c.file);
    const CacheRecall got = write_source_cache(path, std::nullopt, kNow);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.age_s, c.age_s);
    if (c.file) {
      EXPECT_EQ(read_file(path), *c.file) << "recall never changes the file";
    }
  }
}

TEST(SlotCopy, AgesAndGrokAge) {
  SourceSlots slots;
  {
    auto held = slots[kGrok].lock();
    held.slot.value = Json{{"periodEnd", 1}};
    held.slot.ok_at = kNow - 1999;
    held.slot.error = "grok: slow";
  }
  {
    auto held = slots[kKiro].lock();
    held.slot.value = Json{{"credits", 1}};
    held.slot.ok_at = kNow + 5000;  // the clock went back
  }
  // 1999 ms gives an age of 1. For Grok the age is also added to the copied object as
  // `ageSeconds`; the Kiro copy below gets no such key.
  const SlotCopy grok = copy_slot_with_age(slots, kGrok, kNow);
  EXPECT_EQ(grok.age_s, 1);
  EXPECT_EQ(grok.error, "grok: slow");
  EXPECT_EQ(grok.value, (Json{{"periodEnd", 1}, {"ageSeconds", 1}}));
  EXPECT_EQ(slots[kGrok].copy().value, (Json{{"periodEnd", 1}})) << "the slot itself is unchanged";

  const SlotCopy kiro = copy_slot_with_age(slots, kKiro, kNow);
  // A time ahead of the clock gives 0 here, unlike the file recall, which reports a negative age.
  EXPECT_EQ(kiro.age_s, 0);
  EXPECT_EQ(kiro.value, (Json{{"credits", 1}}));

  const SlotCopy empty = copy_slot_with_age(slots, kManus, kNow);
  EXPECT_FALSE(empty.value);
  EXPECT_FALSE(empty.age_s);
}

TEST(SlotCopy, GrokValueThatIsNotAnObjectIsPassedOn) {
  for (const Json& odd : {Json::array({1, 2}), Json(nullptr), Json("text"), Json(3)}) {
    SCOPED_TRACE(odd.dump());
    SourceSlots slots;
    {
      auto held = slots[kGrok].lock();
      held.slot.value = odd;
      held.slot.ok_at = kNow - 3000;
    }
    // Declared outside the macro so that the checks after it can read the result. A key can be
    // added only to an object, so these values must come through unchanged, with the age reported
    // beside them.
    SlotCopy got;
    EXPECT_NO_THROW(got = copy_slot_with_age(slots, kGrok, kNow));
    EXPECT_EQ(got.value, odd);
    EXPECT_EQ(got.age_s, 3);
  }
}

}  // namespace
}  // namespace aviary::engine
