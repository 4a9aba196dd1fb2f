/*
 * Runs stored answers of eight sources through card building and JSON writing, then checks the
 * readings that come out, both as parsed values and as exact text. The rows of kExpected name the
 * files that fixture_inputs loads, snapshot_of builds the cards for a chosen time, and the tests
 * parse what write_snapshot_json gives. The same inputs are used at two times, so differences
 * between those two tests come from the clock alone. The last test calls payload_to_gauges
 * directly, for the choice between no reading and an empty one.
 */
#include "engine/gauges.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/cards.h"
#include "engine/conversions/answers.h"
#include "util/json_read.h"

namespace aviary::engine {
namespace {

using json::Json;
using testing::load_answer;

constexpr std::int64_t kNow = 1773482400000;  // the fixtures' time, 2026-03-14T10:00:00Z
// 2026-04-01T00:00:00Z, the very moment at which the monthly windows in kExpected reset. The exact
// value also pins that a reset equal to the current time counts as past.
constexpr std::int64_t kApril = 1775001600000;

// What the pages receive for each source, from the shared answer fixtures.
struct Expected {
  // Index into the card inputs, into SOURCES and into the "providers" array of the snapshot, so
  // the three must share one order.
  std::size_t source;
  const char* file;
  // Searched for in the written text, so another key order or spacing fails the test even when the
  // values are equal.
  const char* reading;  // the card's "reading" exactly as written
};

// The part of an id before the first colon is the code that payload_to_gauges takes for that
// source. Ids keep a name's outer spaces while the label loses them, as with "c:m:Sonnet only :w"
// and group "Sonnet only". A monthly window has "mins" null for Manus and Kiro, but 43200, which
// is 30 times 1440, for JetBrains.
const Expected kExpected[] = {
    {kClaude, "claude.json",
     R"({"plan":null,"windows":[)"
     R"({"id":"c:5h","kind":"s","leftPct":15,"resetsAt":1773493200000,"group":null,"mins":300,"groupId":"c:main"},)"
     R"({"id":"c:w","kind":"w","leftPct":59,"resetsAt":1773734400000,"group":null,"mins":10080,"groupId":"c:main"},)"
     R"({"id":"c:m:Opus:w","kind":"w","leftPct":90,"resetsAt":1773734400000,"group":"Opus","mins":10080,"groupId":"c:m:Opus"},)"
     R"({"id":"c:m:Sonnet only :w","kind":"w","leftPct":97,"resetsAt":null,"group":"Sonnet only","mins":10080,"groupId":"c:m:Sonnet only "}],)"
     R"("balances":[],"spend":[],"renewsAt":null,"detail":[]})"},
    {kCodex, "codex-limits.json",
     R"({"plan":"pro","windows":[)"
     R"({"id":"x:a_review:1440","kind":"d","leftPct":92,"resetsAt":1773532800000,"group":"a_review","mins":1440,"groupId":"x:a_review"},)"
     R"({"id":"x:codex:300","kind":"s","leftPct":0,"resetsAt":1773495000000,"group":null,"mins":300,"groupId":"x:codex"},)"
     R"({"id":"x:codex:10080","kind":"w","leftPct":35,"resetsAt":1773734400000,"group":null,"mins":10080,"groupId":"x:codex"},)"
     R"({"id":"x:codex_cloud:300","kind":"s","leftPct":88,"resetsAt":1773496800000,"group":"Cloud tasks","mins":300,"groupId":"x:codex_cloud"}],)"
     R"("balances":[{"id":"x:resets","amount":2,"unit":"resets"}],"spend":[],"renewsAt":null,)"
     R"("detail":["credits_depleted","spend_control_reached"]})"},
    {kAntigravity, "antigravity.json",
     R"({"plan":"AI Pro","windows":[)"
     R"({"id":"a:gemini-pro-5h","kind":"s","leftPct":62,"resetsAt":1773489600000,"group":"Gemini Pro","mins":300,"groupId":"a:Gemini Pro"},)"
     R"({"id":"a:gemini-pro-weekly","kind":"w","leftPct":87,"resetsAt":1773619200000,"group":"Gemini Pro","mins":10080,"groupId":"a:Gemini Pro"},)"
     R"({"id":"a:Partner models:5h","kind":"s","leftPct":0,"resetsAt":1773486900000,"group":"Partner models","mins":300,"groupId":"a:Partner models"},)"
     R"({"id":"a:Partner models:w","kind":"w","leftPct":40,"resetsAt":1773619200000,"group":"Partner models","mins":10080,"groupId":"a:Partner models"}],)"
     R"("balances":[],"spend":[],"renewsAt":null,"detail":[]})"},
    {kManus, "manus.json",
     R"({"plan":null,"windows":[)"
     R"({"id":"m:refresh","kind":"d","leftPct":60,"resetsAt":1773532800000,"group":null,"mins":1440,"groupId":"m:main"},)"
     R"({"id":"m:month","kind":"mo","leftPct":31,"resetsAt":1775001600000,"group":null,"mins":null,"groupId":"m:main"}],)"
     R"("balances":[{"id":"m:credits","amount":1550,"unit":"credits"}],"spend":[],)"
     R"("renewsAt":1775001600000,"detail":[]})"},
    {kGrok, "grok.json",
     R"({"plan":"Premium","windows":[)"
     R"({"id":"g:w","kind":"w","leftPct":62,"resetsAt":1773619200000,"group":null,"mins":10080,"groupId":"g:main"}],)"
     R"("balances":[],"spend":[],"renewsAt":1773619200000,"detail":[]})"},
    {kCopilot, "copilot-both.json",
     R"({"plan":null,"windows":[],"balances":[],"spend":[],"used":[)"
     R"({"id":"copilot:ai-credits","amount":40,"unit":"ai_credits","period":"mo"},)"
     R"({"id":"copilot:premium-requests","amount":312,"unit":"premium_requests","period":"mo"}],)"
     R"("renewsAt":1775001600000,"detail":[]})"},
    {kKiro, "kiro-depleted.json",
     R"({"plan":"KIRO PRO+","windows":[)"
     R"({"id":"kiro:credits","kind":"mo","leftPct":0,"resetsAt":1775001600000,"group":null,"mins":null,"groupId":"kiro:main"}],)"
     R"("balances":[{"id":"kiro:bonus","amount":0,"unit":"credits"}],"spend":[],)"
     R"("used":[{"id":"kiro:overage","amount":42.75,"unit":"credits","period":"mo"}],)"
     R"("renewsAt":1775001600000,"detail":["credits_depleted"]})"},
    {kJetBrains, "jetbrains.json",
     R"({"plan":null,"windows":[)"
     R"({"id":"jetbrains:monthly","kind":"mo","leftPct":62,"resetsAt":1775001600000,"group":null,"mins":43200,"groupId":"jetbrains:main"}],)"
     R"("balances":[{"id":"jetbrains:topup","amount":7.26,"unit":"credits"}],"spend":[],)"
     R"("renewsAt":1775001600000,"detail":[]})"},
};

// One time goes into both the snapshot and the card building, so they agree on which resets are
// past. Overrides and installed flags stay at their defaults.
Snapshot snapshot_of(std::int64_t now, const CardInputs& inputs) {
  Snapshot s;
  s.at = now;
  s.providers = build_source_cards(now, inputs, CardOverrides{}, InstalledFlags{}, Json::object());
  return s;
}

// Slots without a row in kExpected keep their default value, which the first test relies on for
// the key-based sources. For an unreadable file load_answer records a failure and gives null, so
// the remaining files are still loaded.
CardInputs fixture_inputs() {
  CardInputs inputs{};
  for (const auto& e : kExpected) inputs[e.source].value = load_answer(e.file);
  return inputs;
}

TEST(AnswerCards, FixturesReachThePagesAsReadings) {
  const std::string text = write_snapshot_json(snapshot_of(kNow, fixture_inputs()));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& providers = (*parsed)["providers"];
  // Must stop the test on a mismatch, since the loop below indexes the array by source number.
  ASSERT_EQ(providers.size(), kSourceCount);

  for (const auto& e : kExpected) {
    const Json& card = providers[e.source];
    EXPECT_EQ(card["name"], SOURCES[e.source].id);
    EXPECT_EQ(card["state"], "ok") << e.file;
    EXPECT_EQ(card["detected"], true) << e.file;
    auto want = json::parse(e.reading);
    ASSERT_TRUE(want) << e.file << ": " << want.error();
    // Comparing values ties the reading to this card; the text search that follows looks through
    // the whole snapshot and would accept a match in another card. Its tail shows that "ageS"
    // comes right after the reading.
    EXPECT_EQ(card["reading"], *want) << e.file;
    // The exact text: key order, whole numbers without a fraction, "used" only when filled.
    EXPECT_NE(text.find(std::string(R"("reading":)") + e.reading + R"(,"ageS":null)"),
              std::string::npos)
        << e.file;
  }
  // Key-based sources without an answer show no reading at all.
  for (std::size_t i = kOpenRouter; i <= kAnthropic; ++i) {
    // The loop includes both ends and counts on the key-based sources having neighbouring numbers
    // from kOpenRouter to kAnthropic.
    EXPECT_TRUE(providers[i]["reading"].is_null()) << SOURCES[i].id;
  }
}

TEST(AnswerCards, LaterCardsDropWhatHasReset) {
  // On the first of April the monthly periods have renewed: Kiro's card no longer says its
  // credits are depleted, JetBrains keeps only its top-up, last month's Copilot figures go.
  const std::string text = write_snapshot_json(snapshot_of(kApril, fixture_inputs()));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& providers = (*parsed)["providers"];
  ASSERT_EQ(providers.size(), kSourceCount);

  // Kiro's window resets at 1775001600000, which equals kApril, so the window and "renewsAt" are
  // gone. The bonus balance and the overage stay, the latter although its period is "mo", as with
  // the Copilot figures that go.
  auto want = json::parse(
      R"({"plan":"KIRO PRO+","windows":[],"balances":[{"id":"kiro:bonus","amount":0,"unit":"credits"}],)"
      R"("spend":[],"used":[{"id":"kiro:overage","amount":42.75,"unit":"credits","period":"mo"}],)"
      R"("renewsAt":null,"detail":[]})");
  ASSERT_TRUE(want);
  EXPECT_EQ(providers[kKiro]["reading"], *want);

  want = json::parse(
      R"({"plan":null,"windows":[],"balances":[{"id":"jetbrains:topup","amount":7.26,"unit":"credits"}],)"
      R"("spend":[],"renewsAt":null,"detail":[]})");
  ASSERT_TRUE(want);
  EXPECT_EQ(providers[kJetBrains]["reading"], *want);

  // An empty reading is an object, not null, and leaves "used" out.
  EXPECT_NE(text.find(R"("reading":{"plan":null,"windows":[],"balances":[],"spend":[],)"
                      R"("renewsAt":null,"detail":[]})"),
            std::string::npos);
  // The text search above does not say which card matched; these two checks tie the empty reading
  // to Copilot.
  EXPECT_TRUE(providers[kCopilot]["reading"].is_object());
  EXPECT_EQ(providers[kCopilot]["reading"]["windows"], Json::array());
}

TEST(PayloadToGauges, OnlyObjectsAndKnownCodesGiveAReading) {
  for (const char* code : {"c", "x", "a", "m", "g", "copilot", "kiro", "jetbrains"}) {
    // Json("{}") is a JSON text that merely looks like an object; it must not be parsed a second
    // time.
    for (const Json& v : {Json(nullptr), Json::array(), Json("{}"), Json(1), Json(true)}) {
      EXPECT_EQ(payload_to_gauges(code, static_cast<double>(kNow), v), std::nullopt)
          << code << " " << v;
    }
    // An object without any known field is an empty reading, not none.
    EXPECT_EQ(payload_to_gauges(code, static_cast<double>(kNow), Json::object()), Reading{})
        << code;
  }
  // Codes are short codes, compared exactly; source ids and other texts have no conversion.
  const Json claude = load_answer("claude.json");
  // The answer is a filled one that gives four windows under "c", so nullopt here can only come
  // from the code. "C" and "c " show that case is not folded and spaces are not trimmed.
  for (const char* code : {"claude", "C", "c ", "", "codex", "antigravity", "manus", "grok"}) {
    EXPECT_EQ(payload_to_gauges(code, static_cast<double>(kNow), claude), std::nullopt) << code;
  }
}

}  // namespace
}  // namespace aviary::engine
