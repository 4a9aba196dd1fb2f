/*
 * Checks the lookup in the asset table: stored keys are found, near misses and foreign keys give
 * null. The tests build a layout from plain keys, wrap it as a Table and query it with find; the
 * last one queries the embedded table instead.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace aviary::assets {
namespace {

// A table laid out by the generator's own rule over the given keys.
struct BuiltTable {
  std::vector<std::string> keys;
  std::vector<Entry> slots;
  std::vector<std::uint32_t> seeds;
  Table table() const { return {slots, seeds}; }
};

BuiltTable build(std::vector<std::string> keys) {
  BuiltTable t;
  t.keys = std::move(keys);
  auto layout = build_layout(t.keys);
  t.seeds = layout.seeds;
  // One slot per key, with no spares. If the layout gave two keys the same slot, the later would
  // overwrite the earlier and its lookup would fail.
  t.slots.assign(t.keys.size(), Entry{"", nullptr, 0});
  for (std::size_t k = 0; k < t.keys.size(); ++k) {
    // The size field carries the key's index, so a test can tell which entry it got.
    t.slots[layout.slot_of_key[k]] = Entry{t.keys[k], nullptr, k};
  }
  return t;
}

TEST(AssetTable, EveryKeyFindsItsOwnSlotAndNothingElseMatches) {
  // The shape of the full page set: seventy keys, many sharing long prefixes.
  std::vector<std::string> keys = {"/index.html", "/strip.html", "/main.js", "/strip.js", "/app.css"};
  // Two names times 13 clips times two kinds make 52 keys; with the five above that is 57, and the
  // loop below adds 13 more.
  for (const char* bird : {"isane", "emane"}) {
    for (int i = 0; i < 13; ++i) {
      keys.push_back("/worlds-room/1-oks/" + std::string(bird) + "/clip" + std::to_string(i) + ".webm");
      keys.push_back("/worlds-sounds/" + std::string(bird) + "/clip" + std::to_string(i) + ".m4a");
    }
  }
  while (keys.size() < 70) keys.push_back("/worlds/velutarn-maailm/x" + std::to_string(keys.size()) + ".webp");
  auto t = build(keys);
  std::set<std::size_t> slots;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Entry* e = find(t.table(), keys[k]);
    ASSERT_NE(e, nullptr) << keys[k];
    EXPECT_EQ(e->key, keys[k]);
    EXPECT_EQ(e->size, k);
  }
  EXPECT_EQ(find(t.table(), "/INDEX.html"), nullptr);  // no case folding
  EXPECT_EQ(find(t.table(), "/index.htm"), nullptr);
  EXPECT_EQ(find(t.table(), ""), nullptr);
  EXPECT_EQ(find(t.table(), "/index.html/"), nullptr);
}

TEST(AssetTable, EmptyAndSingleTables) {
  EXPECT_EQ(find(Table{}, "/index.html"), nullptr);
  auto one = build({"/index.html"});
  ASSERT_NE(find(one.table(), "/index.html"), nullptr);
  // The table has a single slot, so only comparing the key itself can reject this one.
  EXPECT_EQ(find(one.table(), "/strip.html"), nullptr);
}

TEST(AssetTable, TheEmbeddedTableServesTheStandInPage) {
  const Entry* page = find(embedded(), "/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_GT(page->size, 0u);
}

}  // namespace
}  // namespace aviary::assets
