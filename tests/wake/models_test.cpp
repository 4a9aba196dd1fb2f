/*
 * Checks the path from a tool's printed model list to the one model a wake uses. The parsers turn
 * raw text into names in listing order, and the pick functions then choose from those names,
 * falling back to built-in names when the list offers nothing usable. Order matters throughout:
 * Antigravity goes by the order of its patterns and Codex by tier and then version, with list
 * order left to settle ties. Two fixture files run parser and picker together.
 */
#include "wake/models.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::wake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using List = std::vector<std::string>;

TEST(AntigravityListing, TakesTheFirstColumnOfLinesThatNameAModel) {
  EXPECT_THAT(parse_model_listing(""), IsEmpty());
  EXPECT_THAT(parse_model_listing("gemini-4-pro-low\ngemini-4-flash-low"), IsEmpty());  // no tab
  // A header gets no special treatment, so NAME passes as a model and the choice has to ignore it.
  // A blank inside the name, a leading dash, a slash or an empty first column drops the line. The
  // carriage return does no harm because it falls in the second column, and the last line counts
  // without a line feed.
  EXPECT_THAT(parse_model_listing("NAME\tDESCRIPTION\r\n  gemini-4-pro-low \tGemini\r\n"
                                  "has blank\tx\n-dash-first\tx\nslash/name\tx\n\tempty\n"
                                  "claude-opus-5.1\tlast line without a line feed"),
              ElementsAre("NAME", "gemini-4-pro-low", "claude-opus-5.1"));
  EXPECT_EQ(listing_line_model("\u00a0gemini-4\u2003\tx"), "gemini-4");  // Unicode blanks trimmed
  // Characters outside ASCII are tolerated only as blanks around the name; a letter such as é
  // within it rejects the line.
  EXPECT_EQ(listing_line_model("gémini\tx"), std::nullopt);
}

TEST(AntigravityChoice, PatternOrderBeatsListOrder) {
  const auto g = StartTarget::antigravity_gemini;
  const auto c = StartTarget::antigravity_claude;
  struct Case {
    StartTarget target;
    List models;
    std::string want;
  };
  // For Gemini a flash-low name beats a pro-low one listed earlier, and pro-low beats pro-high.
  // When two names fit the same pattern, the first listed wins: gemini-4-pro-low before
  // gemini-5-pro-low. A list holding only the other family, or only NAME, gives the same built-in
  // name as an empty list.
  const std::vector<Case> cases = {
      {g, {}, "gemini-4-neon-low"},
      {c, {}, "claude-sonnet-5-5-low"},
      {g, {"gemini-4-pro-low", "gemini-4-flash-low"}, "gemini-4-flash-low"},
      {g, {"gemini-4-pro-high", "gemini-4-pro-low", "gemini-5-pro-low"}, "gemini-4-pro-low"},
      {g, {"claude-opus-5-low", "gemini-4-pro-high"}, "gemini-4-pro-high"},
      {g, {"claude-opus-5-low", "NAME"}, "gemini-4-neon-low"},
      {g, {"GEMINI-4-FLASH-LOW"}, "GEMINI-4-FLASH-LOW"},  // case does not matter
      {c,
       {"claude-opus-5-low", "claude-sonnet-5-6-high", "claude-sonnet-5-6-low"},
       "claude-sonnet-5-6-low"},
      {c, {"claude-opus-5-high", "claude-opus-5-low"}, "claude-opus-5-low"},
      {c, {"gemini-4-flash-low"}, "claude-sonnet-5-5-low"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(pick_antigravity_model(k.target, k.models), k.want)
        << ::testing::PrintToString(k.models);
  }
  // The listing the fake prints, end to end.
  const auto listed = parse_model_listing(
      aviary::testing::read_file(std::string(AVIARY_FIXTURES) + "/wake/agy-models.txt"));
  EXPECT_EQ(pick_antigravity_model(g, listed), "gemini-4-flash-low");
  EXPECT_EQ(pick_antigravity_model(c, listed), "claude-sonnet-5-6-low");
}

TEST(CodexListing, TheJsonRouteAndTheScanRouteDiffer) {
  // The entries separate the two routes. As JSON, a visibility that is missing, null or the number
  // 7 keeps the model, while a string has to be exactly "list", so "List" drops gpt-d. The scan
  // keeps gpt-d because "List" is not one of its three hiding words. The slug of 81 characters is
  // dropped by both.
  const std::string json = R"({"models":[
    {"slug":"gpt-a-review"},
    {"slug":"gpt-b","visibility":null},
    {"slug":"gpt-c","visibility":7},
    {"slug":"gpt-d","visibility":"List"},
    {"slug":"gpt-e","visibility":"hide"},
    {"slug":"gpt-f","visibility":"list"},
    {"slug":"has blank"},
    {"slug":"a/b"},
    {"slug":")" + std::string(81, 'x') +
                           R"("},
    "not an object",
    {"slug":"gpt-reserve-1"}]})";
  EXPECT_THAT(parse_codex_models("  " + json + "\n"),
              ElementsAre("gpt-a-review", "gpt-b", "gpt-c", "gpt-f", "gpt-reserve-1"));
  // Text around the document: the scan route, which drops review and reserve models and only
  // hide, hidden and none.
  EXPECT_THAT(parse_codex_models("models:\n" + json),
              ElementsAre("gpt-b", "gpt-c", "gpt-d", "gpt-f"));
  EXPECT_THAT(parse_codex_models(R"({"models":[]})"), IsEmpty());
  EXPECT_THAT(parse_codex_models(R"({"models":[{"slug":"x","visibility":"hide"}]})"), IsEmpty());
  // Text after the closing brace means this is not one JSON document, so the slug is found by
  // scanning.
  EXPECT_THAT(parse_codex_models(R"({"other":1} "slug":"found")"), ElementsAre("found"));
  // Valid JSON, but models is an object and not an array; the slug inside it is still found.
  EXPECT_THAT(parse_codex_models(R"({"models":{"slug":"x"}})"), ElementsAre("x"));
}

TEST(CodexListing, AVisibilityBelongsToTheRegionItStandsIn) {
  // Before its own slug it decides the previous one; before the first slug it decides nothing;
  // after the last slug it decides the last.
  const std::string text =
      R"(x {"visibility":"hidden"} {"slug":"one"} {"visibility":"none","slug":"two"} )"
      R"({"slug":"three","visibility":"hide"})";
  // The region of "one" runs up to the next slug and so takes in the "none" written before "two",
  // which drops "one". The region of "two" holds no visibility, so it stays. "three" is dropped by
  // the "hide" after it.
  EXPECT_THAT(parse_codex_models(text), ElementsAre("two"));
}

TEST(CodexListing, ReadsTheRealProgramsListing) {
  const auto text =
      aviary::testing::read_file(std::string(AVIARY_FIXTURES) + "/wake/codex-debug-models.json");
  const auto models = parse_codex_models(text);
  EXPECT_EQ(models.size(), 12u);
  EXPECT_EQ(models.front(), "gpt-6.3-astra");
  EXPECT_THAT(models, ::testing::Not(::testing::Contains("codex-auto-review")));
  // An empty list would give this same name, so it is the size check above that shows the listing
  // was really read.
  EXPECT_EQ(pick_codex_model(models, std::nullopt), "gpt-5.6-luna");
}

TEST(CodexModelOrder, RanksFamiliesThenVersionsAsNumbers) {
  EXPECT_THAT(model_version("gpt-6.1-sol"), ElementsAre(6u, 1u));
  EXPECT_THAT(model_version("sol"), ElementsAre(kNoVersion));
  // A number too large for the version type becomes kNoVersion, and the parts after it are still
  // read.
  EXPECT_THAT(model_version("m-99999999999.2"), ElementsAre(kNoVersion, 2u));
  const std::vector<std::pair<std::string, std::string>> before = {
      {"gpt-9-luna", "gpt-10-luna"},        // 10 > 9
      {"gpt-6-sol", "gpt-6.0-sol"},         // 6 < 6.0
      {"gpt-6.0-sol", "gpt-6.1-sol"},       // 6.0 < 6.1
      {"gpt-7-terminimal", "gpt-1-terra"},  // "mini" inside a longer word is tier 0
      {"gpt-9-flash", "gpt-1-sol"},
      {"gpt-99-sol", "sol-max"},  // no digits sorts last in its tier
  };
  // Checking both directions shows that the order is strict: no pair may sort before each other.
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(model_sorts_before(a, b)) << a << " < " << b;
    EXPECT_FALSE(model_sorts_before(b, a)) << b << " < " << a;
  }
  // luna and mini share a tier and both versions are 1, so neither sorts first; the differing
  // prefixes a and b do not break the tie.
  EXPECT_FALSE(model_sorts_before("a-1-luna", "b-1-mini"));
  EXPECT_FALSE(model_sorts_before("b-1-mini", "a-1-luna"));
}

TEST(CodexModelChoice, NeverPicksTheRefusedName) {
  using O = std::optional<std::string>;
  struct Case {
    List models;
    O refused;
    O want;
  };
  // The tier outweighs the version: gpt-6-luna wins over gpt-6.1-sol and gpt-6.1-terra. Within a
  // tier the lowest version wins, so gpt-10-luna is chosen only because gpt-9-luna is refused.
  // Refusal covers each copy of a name in the list. With an empty list, refusing the first
  // built-in name moves on to the next one.
  const std::vector<Case> cases = {
      {{}, std::nullopt, "gpt-5.6-luna"},
      {{}, "gpt-5.6-luna", "gpt-6-luna"},
      {{"gpt-5.6-luna"}, "gpt-5.6-luna", std::nullopt},  // no fallback to the built-in names
      {{"gpt-5.6-luna", "gpt-5.6-luna"}, "gpt-5.6-luna", std::nullopt},
      {{"gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-luna"}, std::nullopt, "gpt-6-luna"},
      {{"x-1-sol", "y-1-sol"}, std::nullopt, "x-1-sol"},  // equal rank: the earlier one
      {{"y-1-sol", "x-1-sol"}, std::nullopt, "y-1-sol"},
      {{"gpt-10-luna", "gpt-9-luna"}, "gpt-9-luna", "gpt-10-luna"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_codex_model(c.models, c.refused), c.want) << ::testing::PrintToString(c.models);
  }
}

}  // namespace
}  // namespace aviary::wake
