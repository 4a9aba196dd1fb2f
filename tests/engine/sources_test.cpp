/*
 * Pins the SOURCES table and its lookups to a second copy written out by hand. A change to an id,
 * period, retry list or wait budget in the table has to be repeated here, and the two are compared
 * row by row. Position matters as much as content, because the named numbers such as kGrok are
 * used as plain indexes into the table.
 */
#include "engine/sources.h"

#include <gtest/gtest.h>

#include <vector>

namespace aviary::engine {
namespace {

// The part of a source definition that the tests compare; retry_ms is a vector so that lists of
// different lengths fit in one row type.
struct Row {
  std::string_view id;
  std::string_view code;
  SourceKind kind;
  bool cli;
  std::int64_t period_ms;
  std::vector<std::int64_t> retry_ms;
  std::uint32_t wait_s;
};

using K = SourceKind;

// The table as the refresh cycle relies on it, row by row.
const std::vector<Row> kExpected = {
    {"manus", "m", K::user_key, false, 270000, {60000, 120000}, 12},
    {"antigravity", "a", K::local_process, false, 0, {}, 20},
    {"codex", "x", K::local_cli, false, 0, {}, 20},
    {"claude", "c", K::local_cli, true, 0, {}, 0},
    {"grok", "g", K::local_cli, true, 900000, {120000, 300000}, 8},
    {"openrouter", "openrouter", K::user_key, false, 900000, {120000, 300000}, 12},
    {"deepseek", "deepseek", K::user_key, false, 900000, {120000, 300000}, 12},
    {"kimi", "kimi", K::user_key, false, 900000, {120000, 300000}, 12},
    {"minimax", "minimax", K::user_key, false, 900000, {120000, 300000}, 12},
    {"openai", "openai", K::user_key, false, 900000, {120000, 300000}, 12},
    {"anthropic", "anthropic", K::user_key, false, 900000, {120000, 300000}, 12},
    {"copilot", "copilot", K::local_cli, true, 900000, {120000, 300000}, 10},
    {"kiro", "kiro", K::local_cli, true, 900000, {300000}, 10},
    {"jetbrains", "jetbrains", K::local_file, false, 60000, {60000}, 2},
};

TEST(Sources, EveryRowMatchesTheTableAndSitsAtItsSourceNumber) {
  // Fatal, because the loop below indexes both tables by the same i.
  ASSERT_EQ(SOURCES.size(), kExpected.size());
  for (std::size_t i = 0; i < SOURCES.size(); ++i) {
    SCOPED_TRACE(kExpected[i].id);
    const SourceDef& row = SOURCES[i];
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.id, kExpected[i].id);
    EXPECT_EQ(row.code, kExpected[i].code);
    EXPECT_EQ(row.kind, kExpected[i].kind);
    EXPECT_EQ(row.cli, kExpected[i].cli);
    EXPECT_EQ(row.period_ms, kExpected[i].period_ms);
    // Copied into a vector so the lists compare by length and content.
    EXPECT_EQ(std::vector<std::int64_t>(row.retry_delays_ms.begin(), row.retry_delays_ms.end()),
              kExpected[i].retry_ms);
    EXPECT_EQ(row.wait_budget_s, kExpected[i].wait_s);
    // The kind has a text of its own further down, but no row uses it.
    EXPECT_NE(row.kind, SourceKind::oauth_device);
    EXPECT_TRUE(row.links.empty());  // no addresses are settled yet
  }
}

TEST(Sources, NamedNumbersPointAtTheirRows) {
  EXPECT_EQ(SOURCES[kManus].id, "manus");
  EXPECT_EQ(SOURCES[kAntigravity].id, "antigravity");
  EXPECT_EQ(SOURCES[kCodex].id, "codex");
  EXPECT_EQ(SOURCES[kClaude].id, "claude");
  EXPECT_EQ(SOURCES[kGrok].id, "grok");
  EXPECT_EQ(SOURCES[kOpenRouter].id, "openrouter");
  EXPECT_EQ(SOURCES[kDeepSeek].id, "deepseek");
  EXPECT_EQ(SOURCES[kKimi].id, "kimi");
  EXPECT_EQ(SOURCES[kMiniMax].id, "minimax");
  EXPECT_EQ(SOURCES[kOpenAi].id, "openai");
  EXPECT_EQ(SOURCES[kAnthropic].id, "anthropic");
  EXPECT_EQ(SOURCES[kCopilot].id, "copilot");
  EXPECT_EQ(SOURCES[kKiro].id, "kiro");
  EXPECT_EQ(SOURCES[kJetBrains].id, "jetbrains");
}

// Comparing addresses shows that a lookup returns the table's own row. It also shows that ids and
// codes are unique: with two rows sharing one, the lookup would give the same address for both and
// fail for one of them. Case and trailing blanks count, and no match gives a null pointer.
TEST(Sources, LookupsMatchExactlyAndKeepIdsAndCodesApart) {
  for (const auto& row : SOURCES) {
    EXPECT_EQ(source_by_id(row.id), &row);
    EXPECT_EQ(source_by_code(row.code), &row);
  }
  EXPECT_EQ(source_by_id("c"), nullptr);         // a code is not an id
  EXPECT_EQ(source_by_code("claude"), nullptr);  // nor the other way round
  EXPECT_EQ(source_by_id("Kiro"), nullptr);
  EXPECT_EQ(source_by_id("kiro "), nullptr);
  EXPECT_EQ(source_by_id(""), nullptr);
  EXPECT_EQ(source_by_code(""), nullptr);
}

TEST(Sources, KindTexts) {
  EXPECT_EQ(source_kind_text(SourceKind::local_process), "local_process");
  EXPECT_EQ(source_kind_text(SourceKind::local_cli), "local_cli");
  EXPECT_EQ(source_kind_text(SourceKind::local_file), "local_file");
  EXPECT_EQ(source_kind_text(SourceKind::user_key), "user_key");
  EXPECT_EQ(source_kind_text(SourceKind::oauth_device), "oauth_device");
}

}  // namespace
}  // namespace aviary::engine
