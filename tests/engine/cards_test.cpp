/*
 * Follows a source from its stored answer or error text to the JSON the pages receive. Error texts
 * are sorted into classes and then states, answers become readings through registered builders,
 * `build_source_cards` joins both into one card per source, and the writers turn cards and
 * snapshots into compact text. The builder registry and the error reporter's data folder outlive a
 * single test, so tests that set them also reset them. The last tests cover the holders that
 * threads share.
 */
#include "engine/cards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/gauges.h"
#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "platform/fake/fake_event_sink.h"
#include "support/scratch.h"
#include "util/files.h"
#include "util/finally.h"
#include "util/json_read.h"

namespace aviary::engine {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1751364000000;

// ---- classification ----

TEST(ClassifyErrorState, FirstMatchingPhraseGroupWins) {
  struct Case {
    const char* error;
    ErrorClass out;
  };
  // Phrases are found anywhere in the text and without regard to case. When two groups match, a
  // fixed rank decides: not installed beats not running, which beats sign-in, and both sign-in and
  // managed beat format. The Kelvin sign lowers to a plain k, so that row matches "key not
  // accepted", while U+0130 leaves an extra combining mark that breaks up "installed". The Kelvin
  // literal is split in two because the E after it would be read as another hex digit.
  const Case cases[] = {
      {"Kiro CLI is not installed", ErrorClass::not_installed},
      {"Grok: Not Installed", ErrorClass::not_installed},
      {"NOT INSTALLED", ErrorClass::not_installed},
      {"antigravity: language server not running", ErrorClass::not_running},
      {"grok: not signed in", ErrorClass::sign_in},
      {"codex: Authentication Required", ErrorClass::sign_in},
      {"claude: not logged in", ErrorClass::sign_in},
      {"please log in required", ErrorClass::sign_in},
      {"Login required", ErrorClass::sign_in},
      {"OpenRouter key not accepted", ErrorClass::sign_in},
      {"copilot: token needs scope read:user", ErrorClass::sign_in},
      {"kiro: plan managed by your organization", ErrorClass::managed},
      {"copilot: no personal Copilot billing", ErrorClass::managed},
      {"codex: format changed", ErrorClass::format},
      {"kimi: unexpected answer, fields data,ok", ErrorClass::format},
      {"jetbrains: no limits in the quota file", ErrorClass::format},
      {"kiro: timed out", ErrorClass::other},
      {"", ErrorClass::other},
      // precedence, whatever the order in the text
      {"not signed in, because the app is not running", ErrorClass::not_running},
      {"not running: not installed", ErrorClass::not_installed},
      {"unexpected answer: key not accepted", ErrorClass::sign_in},
      {"no personal billing, format changed", ErrorClass::managed},
      // lower-casing characters outside ASCII
      {"OpenRouter \xE2\x84\xAA"
       "EY NOT ACCEPTED",
       ErrorClass::sign_in},                        // KELVIN SIGN
      {"NOT \xC4\xB0NSTALLED", ErrorClass::other},  // U+0130 lowers to i + U+0307
      {"\xC3\x84rger: not running", ErrorClass::not_running},
      {"broken \xFF\xFE bytes, not installed", ErrorClass::not_installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(classify_error_state(c.error), c.out);
  }
}

// The class and the state often have different names: not_installed becomes not_detected, sign_in
// becomes auth_needed and managed becomes managed_by_org. A text without a known phrase ends in
// the plain error state.
TEST(StateFor, EveryErrorClassHasItsState) {
  EXPECT_EQ(state_for(ErrorClass::not_installed), SourceState::not_detected);
  EXPECT_EQ(state_for(ErrorClass::not_running), SourceState::not_running);
  EXPECT_EQ(state_for(ErrorClass::sign_in), SourceState::auth_needed);
  EXPECT_EQ(state_for(ErrorClass::managed), SourceState::managed_by_org);
  EXPECT_EQ(state_for(ErrorClass::format), SourceState::format_changed);
  EXPECT_EQ(state_for(ErrorClass::other), SourceState::error);
}

TEST(SourceState, TextsInOrder) {
  // The position in this list is the enumerator's numeric value, so ok is 2 and not_running is 7.
  // Inserting a state in the middle shifts those after it and fails here.
  const char* texts[] = {"not_detected",   "detected_not_configured", "ok",    "auth_needed",
                         "format_changed", "managed_by_org",          "error", "not_running"};
  for (std::uint8_t i = 0; i < 8; ++i) {
    EXPECT_EQ(source_state_text(static_cast<SourceState>(i)), texts[i]);
  }
}

// ---- the reading hook ----

std::optional<Reading> echo_builder(const Json& answer, double now_ms) {
  // Copies the plan and the time it was given into the reading, so a test can tell which answer
  // and which clock value reached the builder.
  Reading r;
  r.plan = answer.value("plan", std::string("none"));
  r.renews_at = now_ms;
  return r;
}

// Stands for a builder that is registered but declines the answer. The caller gets the same
// nullopt as with no builder at all.
std::optional<Reading> no_reading(const Json&, double) { return std::nullopt; }

// Registers builders for the test and removes them after, since the registry is process-wide.
class WithBuilders : public ::testing::Test {
 protected:
  // The destructor runs even when an ASSERT ends the test early, so a builder cannot leak into a
  // later test. Registering nullptr clears an entry. The loop relies on the keyed sources lying
  // side by side in SOURCES, from `kOpenRouter` to `kAnthropic`; a keyed source placed outside
  // that range would not be cleared.
  ~WithBuilders() override {
    for (std::size_t i = kOpenRouter; i <= kAnthropic; ++i) {
      register_reading_builder(SOURCES[i].code, nullptr);
    }
  }
};

TEST_F(WithBuilders, KeyedCodesUseTheirRegisteredBuilder) {
  const Json answer = {{"plan", "Pay as you go"}};
  EXPECT_EQ(payload_to_gauges("openrouter", 5.0, answer), std::nullopt);  // none registered
  ASSERT_TRUE(register_reading_builder("openrouter", echo_builder));
  // The half millisecond shows that the time reaches the builder unrounded.
  auto r = payload_to_gauges("openrouter", 1751364000000.5, answer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->plan, "Pay as you go");
  EXPECT_EQ(r->renews_at, 1751364000000.5);
  EXPECT_EQ(payload_to_gauges("deepseek", 5.0, answer), std::nullopt);  // per source
  ASSERT_TRUE(register_reading_builder("deepseek", no_reading));
  EXPECT_EQ(payload_to_gauges("deepseek", 5.0, answer), std::nullopt);
  // Passing nullptr counts as a successful registration and removes the builder, so the next call
  // finds none.
  ASSERT_TRUE(register_reading_builder("openrouter", nullptr));
  EXPECT_EQ(payload_to_gauges("openrouter", 5.0, answer), std::nullopt);
}

TEST_F(WithBuilders, OnlyObjectsReachABuilderAndOnlyKeyedCodesTakeOne) {
  ASSERT_TRUE(register_reading_builder("kimi", echo_builder));
  // `echo_builder` never returns nullopt, so a nullopt here shows that the value was turned away
  // before the builder was called.
  for (const Json& v : {Json(nullptr), Json::array(), Json("x"), Json(3)}) {
    EXPECT_EQ(payload_to_gauges("kimi", 0, v), std::nullopt) << v.dump();
  }
  // These codes do not belong to keyed sources, or to no source at all, and registration reports
  // that by returning false.
  for (const char* code :
       {"c", "x", "a", "m", "g", "copilot", "kiro", "jetbrains", "claude", "nope", ""}) {
    EXPECT_FALSE(register_reading_builder(code, echo_builder)) << code;
  }
  EXPECT_EQ(payload_to_gauges("nope", 0, Json::object()), std::nullopt);
  // Codes are compared whole and are not trimmed: a trailing space makes "kimi " an unknown code
  // although "kimi" has a builder.
  EXPECT_EQ(payload_to_gauges("kimi ", 0, Json::object()), std::nullopt);
}

// ---- the card builder ----

struct Build {
  // The defaults describe sources about which nothing is known, so a test sets just the entries it
  // is about. `run` changes nothing and uses the fixed `kNow`, so it can be called again on the
  // same object.
  CardInputs inputs{};
  CardOverrides overrides{};
  InstalledFlags installed{};
  // An empty object, because a default Json is null, and null is how these tests represent
  // settings that did not parse.
  Json settings = Json::object();

  std::vector<SourceCard> run() const {
    return build_source_cards(kNow, inputs, overrides, installed, settings);
  }
};

TEST(BuildSourceCards, NothingAtAllGivesNotDetectedEverywhere) {
  Build b;
  // One installed source among the rest shows that the flag affects its own card and no other.
  b.installed[kKiro] = true;
  const auto cards = b.run();
  ASSERT_EQ(cards.size(), kSourceCount);
  for (std::size_t i = 0; i < kSourceCount; ++i) {
    SCOPED_TRACE(SOURCES[i].id);
    // The names cross over here: a card's id is the source's code, and its name is the source's
    // id. `plain_card` shows such a pair with "c" and "claude".
    EXPECT_EQ(cards[i].id, SOURCES[i].code);
    EXPECT_EQ(cards[i].name, SOURCES[i].id);
    EXPECT_EQ(cards[i].kind, SOURCES[i].kind);
    EXPECT_EQ(cards[i].visibility, Visibility::automatic);
    EXPECT_EQ(cards[i].reading, std::nullopt);
    EXPECT_EQ(cards[i].age_s, std::nullopt);
    EXPECT_EQ(cards[i].error, std::nullopt);
    const bool kiro = i == kKiro;
    EXPECT_EQ(cards[i].state,
              kiro ? SourceState::detected_not_configured : SourceState::not_detected);
    EXPECT_EQ(cards[i].detected, kiro);
  }
}

TEST(BuildSourceCards, KiroNotInstalledWithoutValue) {
  for (const bool installed : {false, true}) {
    Build b;
    b.inputs[kKiro].error = "Kiro CLI is not installed";
    b.installed[kKiro] = installed;
    // The error decides the state even when the installed flag says otherwise, while `detected`
    // keeps following the flag. With the flag set, the card is therefore detected and in state
    // not_detected at once.
    const SourceCard card = b.run()[kKiro];
    EXPECT_EQ(card.state, SourceState::not_detected);
    EXPECT_EQ(card.detected, installed);
    EXPECT_EQ(card.reading, std::nullopt);
    EXPECT_EQ(card.error, "Kiro CLI is not installed");
  }
}

TEST(BuildSourceCards, AnErrorBesideAnOldValueKeepsTheValueAndItsAge) {
  Build b;
  // The fields are value, error and age. The error picks the state, but the older value still
  // makes the source detected without the installed flag, and its age of 600 s stays on the card.
  b.inputs[kGrok] = {Json{{"tier", "SuperGrok"}}, "grok: not signed in", 600};
  const SourceCard card = b.run()[kGrok];
  EXPECT_EQ(card.state, SourceState::auth_needed);
  EXPECT_TRUE(card.detected);
  EXPECT_EQ(card.age_s, 600);
  EXPECT_EQ(card.error, "grok: not signed in");
}

TEST_F(WithBuilders, AnErrorBesideAnOldValueStillShowsItsReading) {
  ASSERT_TRUE(register_reading_builder("openrouter", echo_builder));
  Build b;
  // State and reading come from different inputs: the error gives auth_needed, and the old value
  // still goes through the builder.
  b.inputs[kOpenRouter] = {Json{{"plan", "credits"}}, "OpenRouter key not accepted", 90};
  b.inputs[kDeepSeek] = {Json{{"plan", "x"}}, std::nullopt, std::nullopt};
  const auto cards = b.run();
  const SourceCard& card = cards[kOpenRouter];
  EXPECT_EQ(card.state, SourceState::auth_needed);
  ASSERT_TRUE(card.reading);
  EXPECT_EQ(card.reading->plan, "credits");
  EXPECT_EQ(card.reading->renews_at, static_cast<double>(kNow));  // the build's time
  EXPECT_EQ(card.age_s, 90);
  // A value whose code has no conversion: ok, but no reading.
  EXPECT_EQ(cards[kDeepSeek].state, SourceState::ok);
  EXPECT_EQ(cards[kDeepSeek].reading, std::nullopt);
}

TEST(BuildSourceCards, AgeComesFromOverrideThenInputThenTheAnswer) {
  struct Case {
    Json value;
    std::optional<std::int64_t> input_age;
    std::optional<std::int64_t> override_age;
    std::optional<std::int64_t> age;
  };
  // The first age present wins: override, then input, then `ageSeconds` in the answer. An override
  // of 0 counts as present. Fractions are cut toward zero, so 25.9 gives 25 and -3.5 gives -3.
  // Numbers beyond the 64-bit range stop at its ends and NaN gives 0, since converting such
  // doubles directly is undefined in C++. The text "25" is not a number and gives no age.
  const Case cases[] = {
      {Json{{"ageSeconds", 25}}, std::nullopt, std::nullopt, 25},
      {Json{{"ageSeconds", 25.9}}, std::nullopt, std::nullopt, 25},
      {Json{{"ageSeconds", -3.5}}, std::nullopt, std::nullopt, -3},
      {Json{{"ageSeconds", 1e30}}, std::nullopt, std::nullopt,
       std::numeric_limits<std::int64_t>::max()},
      {Json{{"ageSeconds", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt, std::nullopt,
       std::numeric_limits<std::int64_t>::max()},
      {Json{{"ageSeconds", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt, std::nullopt,
       0},
      {Json{{"ageSeconds", std::numeric_limits<double>::infinity()}}, std::nullopt, std::nullopt,
       std::numeric_limits<std::int64_t>::max()},
      {Json{{"ageSeconds", -std::numeric_limits<double>::infinity()}}, std::nullopt, std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
      {Json{{"ageSeconds", -1e300}}, std::nullopt, std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
      {Json{{"ageSeconds", "25"}}, std::nullopt, std::nullopt, std::nullopt},
      {Json::object(), std::nullopt, std::nullopt, std::nullopt},
      {Json{{"ageSeconds", 25}}, 7, std::nullopt, 7},
      {Json{{"ageSeconds", 25}}, 7, 3, 3},
      {Json::object(), std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    Build b;
    b.inputs[kClaude].value = c.value;
    b.inputs[kClaude].age_s = c.input_age;
    b.overrides[kClaude].age_s = c.override_age;
    const SourceCard card = b.run()[kClaude];
    EXPECT_EQ(card.age_s, c.age);
    EXPECT_EQ(card.state, SourceState::ok);
  }
}

TEST(BuildSourceCards, AValueThatIsNoObjectCountsAsNoValue) {
  for (const Json& v : {Json(nullptr), Json::array({1}), Json("ok"), Json(12)}) {
    SCOPED_TRACE(v.dump());
    for (const bool installed : {false, true}) {
      Build b;
      // Both ages, 30 from the input and 40 from the override, are dropped along with the unusable
      // value. The card then looks as if no answer had come, and the installed flag alone chooses
      // its state.
      b.inputs[kCodex] = {v, std::nullopt, 30};
      b.overrides[kCodex].age_s = 40;
      b.installed[kCodex] = installed;
      const SourceCard card = b.run()[kCodex];
      EXPECT_EQ(card.reading, std::nullopt);
      EXPECT_EQ(card.age_s, std::nullopt);
      EXPECT_EQ(card.detected, installed);
      EXPECT_EQ(card.state,
                installed ? SourceState::detected_not_configured : SourceState::not_detected);
    }
  }
}

TEST(BuildSourceCards, EmptyErrorsAreIgnoredAndOverridesComeFirst) {
  Build b;
  // An empty text is no error, so this card is ok and its error is absent, not an empty string.
  b.inputs[kManus] = {Json::object(), "", std::nullopt};
  b.inputs[kClaude] = {Json::object(), "claude: timed out", std::nullopt};
  b.overrides[kClaude].error = "claude: not logged in";
  b.inputs[kCopilot] = {Json::object(), "copilot: timed out", std::nullopt};
  b.overrides[kCopilot].error = "";  // a present override wins, and empty means no error
  // With neither a value nor a real error this source falls back to not_detected, not to the error
  // state.
  b.inputs[kJetBrains].error = "";
  const auto cards = b.run();
  EXPECT_EQ(cards[kManus].state, SourceState::ok);
  EXPECT_EQ(cards[kManus].error, std::nullopt);
  EXPECT_EQ(cards[kClaude].state, SourceState::auth_needed);
  EXPECT_EQ(cards[kClaude].error, "claude: not logged in");
  EXPECT_EQ(cards[kCopilot].state, SourceState::ok);
  EXPECT_EQ(cards[kCopilot].error, std::nullopt);
  EXPECT_EQ(cards[kJetBrains].state, SourceState::not_detected);
}

TEST(BuildSourceCards, VisibilityComesFromTheSettings) {
  Build b;
  // The words are matched with their case, so "Hide" is not understood and Codex stays automatic.
  // Grok is hidden by a separate top-level key set to false, outside `providers`.
  b.settings = json::parse(R"({"providers":{"kiro":"hide","claude":"show","codex":"Hide"},
                               "grok":false})")
                   .value();
  const auto cards = b.run();
  EXPECT_EQ(cards[kKiro].visibility, Visibility::hide);
  EXPECT_EQ(cards[kClaude].visibility, Visibility::show);
  EXPECT_EQ(cards[kCodex].visibility, Visibility::automatic);
  EXPECT_EQ(cards[kGrok].visibility, Visibility::hide);
  Build broken;
  // Null settings must not make the build fail; visibility falls back to automatic.
  broken.settings = nullptr;  // settings that did not parse
  EXPECT_EQ(broken.run()[kKiro].visibility, Visibility::automatic);
}

// ---- writers ----

std::string number(double x) {
  std::string out;
  json::append_number(out, x);
  return out;
}

TEST(WriteJsonNumber, IntegersWithoutPointNullForNonFinite) {
  EXPECT_EQ(number(300.0), "300");
  EXPECT_EQ(number(14), "14");
  EXPECT_EQ(number(10.5), "10.5");
  EXPECT_EQ(number(2.5), "2.5");
  EXPECT_EQ(number(0.1), "0.1");
  // Negative zero loses its sign, so a page does not receive "-0".
  EXPECT_EQ(number(-0.0), "0");
  EXPECT_EQ(number(-42), "-42");
  // The largest whole number in integer form. The limit of 9e15 lies below 2^53, which is
  // 9007199254740992, and up to there a double holds whole numbers exactly.
  EXPECT_EQ(number(9e15 - 1), "8999999999999999");
  EXPECT_EQ(number(-(9e15 - 1)), "-8999999999999999");
  EXPECT_EQ(number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(number(-std::numeric_limits<double>::infinity()), "null");
  // 9e15 and beyond take the float form, which still reads back exactly.
  for (const double big : {9e15, -9e15, 1e300}) {
    // A point or an exponent marks the text as floating point.
    const std::string text = number(big);
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    EXPECT_EQ(json::parse(text).value().get<double>(), big);
  }
}

TEST(WriteJsonString, StandardEscapesOnly) {
  auto str = [](std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
  };
  EXPECT_EQ(str("plain"), "\"plain\"");
  EXPECT_EQ(str("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(str("tab\tnl\n\x01"), R"("tab\tnl\n\u0001")");
  EXPECT_EQ(str("gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xA6"), "\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xA6\"");
  EXPECT_EQ(str("bad\xFF"), "\"bad\xEF\xBF\xBD\"");  // broken UTF-8 never reaches the pages
  EXPECT_EQ(str(""), "\"\"");

  std::string out;
  write_json_string_array(out, std::vector<std::string>{});
  EXPECT_EQ(out, "[]");
  // The writers append to the string they are given, so without this the second array would follow
  // the first.
  out.clear();
  write_json_string_array(out, std::vector<std::string>{"credits_depleted", "a\"b"});
  EXPECT_EQ(out, R"(["credits_depleted","a\"b"])");
}

// Sets three fields and leaves the rest at their defaults. `kPlainCard` below spells out the same
// card as JSON, so a change to one, or to a default of SourceCard, needs a change to the other.
SourceCard plain_card() {
  SourceCard c;
  c.id = "c";
  c.name = "claude";
  c.kind = SourceKind::local_cli;
  return c;
}

std::string cards_json(const std::vector<SourceCard>& cards) {
  std::string out;
  write_source_state_json(out, cards);
  return out;
}

TEST(WriteSourceStateJson, FullCardInKeyOrderWithItsNumbers) {
  SourceCard c;
  c.id = "kiro";
  c.name = "kiro";
  c.kind = SourceKind::local_cli;
  c.state = SourceState::ok;
  c.visibility = Visibility::show;
  c.detected = true;
  c.age_s = 25;
  Reading r;
  r.plan = "Pro";
  // The initializer follows the struct: reset time, minutes, id, group id, group label, percent
  // left, kind. The writer uses an order of its own, beginning with the id, so the expected text
  // does not line up with it.
  r.windows.push_back(
      {1700000000000.0, 300.0, "kiro:credits", "kiro:main", std::nullopt, 14, WindowKind::mo});
  // A NaN length in minutes is written as null, just like the reset time that is not set.
  r.windows.push_back({std::nullopt, std::numeric_limits<double>::quiet_NaN(), "a:x", "a:G",
                       "G \"1\"", 0, WindowKind::s});
  // A balance without a currency is written without that key, whereas a spend entry without a
  // period, as below, is written with "period":null.
  r.balances.push_back({"kiro:bonus", std::nullopt, "credits", 10.5});
  r.balances.push_back({"m:usd", "USD", "money", -0.0});
  r.spend.push_back({"openai:month", "USD", 12.25, WindowKind::mo});
  r.spend.push_back({"anthropic:all", "EUR", 3, std::nullopt});
  // The `used` list is written between `spend` and `renewsAt`, but only when it has entries. The
  // next test shows it gone from an empty reading, where `windows`, `balances` and `spend` still
  // appear as [].
  r.used.push_back({"kiro:overage", "credits", 3, WindowKind::mo});
  r.renews_at = 1700000000000.5;
  r.detail = {"credits_depleted"};
  c.reading = r;

  EXPECT_EQ(
      cards_json({c}),
      R"([{"id":"kiro","name":"kiro","kind":"local_cli","state":"ok","visibility":"show",)"
      R"("detected":true,"reading":{"plan":"Pro","windows":[)"
      R"({"id":"kiro:credits","kind":"mo","leftPct":14,"resetsAt":1700000000000,"group":null,)"
      R"("mins":300,"groupId":"kiro:main"},)"
      R"({"id":"a:x","kind":"s","leftPct":0,"resetsAt":null,"group":"G \"1\"","mins":null,)"
      R"("groupId":"a:G"}],)"
      R"("balances":[{"id":"kiro:bonus","amount":10.5,"unit":"credits"},)"
      R"({"id":"m:usd","amount":0,"unit":"money","currency":"USD"}],)"
      R"("spend":[{"id":"openai:month","amount":12.25,"currency":"USD","period":"mo"},)"
      R"({"id":"anthropic:all","amount":3,"currency":"EUR","period":null}],)"
      R"("used":[{"id":"kiro:overage","amount":3,"unit":"credits","period":"mo"}],)"
      R"("renewsAt":1700000000000.5,"detail":["credits_depleted"]},"ageS":25,"error":null}])");
}

TEST(WriteSourceStateJson, NoReadingDiffersFromAnEmptyOne) {
  SourceCard none = plain_card();
  SourceCard empty = plain_card();
  empty.state = SourceState::ok;
  // A reading that exists but holds nothing is written as an object with empty lists, while a card
  // without one gets "reading":null. A page can therefore tell the two apart.
  empty.reading = Reading{};
  empty.error = "claude: not logged in";
  EXPECT_EQ(cards_json({none, empty}),
            R"([{"id":"c","name":"claude","kind":"local_cli","state":"not_detected",)"
            R"("visibility":"auto","detected":false,"reading":null,"ageS":null,"error":null},)"
            R"({"id":"c","name":"claude","kind":"local_cli","state":"ok","visibility":"auto",)"
            R"("detected":false,"reading":{"plan":null,"windows":[],"balances":[],"spend":[],)"
            R"("renewsAt":null,"detail":[]},"ageS":null,"error":"claude: not logged in"}])");
  EXPECT_EQ(cards_json({}), "[]");
}

// ---- snapshots ----

const char kPlainCard[] =
    R"({"id":"c","name":"claude","kind":"local_cli","state":"not_detected","visibility":"auto",)"
    R"("detected":false,"reading":null,"ageS":null,"error":null})";

// `kSampleHead` holds the expected JSON for exactly these values, so the two have to be changed
// together.
Snapshot sample_snapshot() {
  Snapshot s;
  s.at = 1767225600123;
  // The keys are given as b, a and come out as a, b, because objects are written with sorted keys.
  s.antigravity = json::parse(R"({"b":1,"a":[true,null]})").value();
  s.antigravity_age = 12;
  // A value that is present but null. It is written the same as the Claude value, which is not set
  // at all: both give null.
  s.codex = Json(nullptr);
  s.codex_error = "codex: not running";
  s.manus = Json{{"total_credits", 500.0}};
  s.grok_error = "grok: not signed in";
  s.providers = {plain_card()};
  return s;
}

// Stops after the closing bracket of `providers` and leaves the object open, so that a test can
// add further keys or just the final brace.
const std::string kSampleHead =
    R"({"at":1767225600123,"antigravity":{"a":[true,null],"b":1},"antigravityError":null,)"
    R"("antigravityAge":12,"codex":null,"codexError":"codex: not running","codexAge":null,)"
    R"("claude":null,"claudeError":null,"manus":{"total_credits":500},"manusError":null,)"
    R"("grok":null,"grokError":"grok: not signed in","demo":false,"providers":[)" +
    std::string(kPlainCard) + "]";

TEST(WriteSnapshotJson, WithoutAccountsProvidersIsTheLastKey) {
  EXPECT_EQ(write_snapshot_json(sample_snapshot()), kSampleHead + "}");
}

TEST(WriteSnapshotJson, AccountsAndAccountDefault) {
  Snapshot s = sample_snapshot();
  s.demo = true;
  AccountReading full{"a1", "claude", "me@x.org", "Max", Json{{"k", 1}}, std::nullopt, 5};
  // For an account, a missing email or plan leaves its key out, while missing data, error or age
  // is written as null.
  AccountReading bare{"a2",         "codex",      std::nullopt,
                      std::nullopt, std::nullopt, "codex: not logged in",
                      std::nullopt};
  s.accounts = {full, bare};
  // Null and not set differ for this field: null writes "accountDefault":null, and an unset value
  // leaves out the key, as in the sample.
  s.account_default = Json(nullptr);  // present as null
  std::string head = kSampleHead;
  // 12 is the length of the text being replaced, quotes and colon included.
  head.replace(head.find("\"demo\":false"), 12, "\"demo\":true");
  EXPECT_EQ(write_snapshot_json(s),
            head + R"(,"accounts":[{"id":"a1","tool":"claude","email":"me@x.org","plan":"Max",)"
                   R"("data":{"k":1},"error":null,"ageS":5},)"
                   R"({"id":"a2","tool":"codex","data":null,"error":"codex: not logged in",)"
                   R"("ageS":null}],"accountDefault":null})");

  // The two optional keys are independent: a default account is written even when there is no
  // account list.
  Snapshot only_default = sample_snapshot();
  only_default.account_default = Json("a1");
  EXPECT_EQ(write_snapshot_json(only_default), kSampleHead + R"(,"accountDefault":"a1"})");
}

// Tool and server failures can carry a user's folder or a key; none of it may reach a page.
TEST(BuildSourceCards, ErrorTextsAreScrubbedOnTheirWayToThePages) {
  // Carries two things to hide in one text, a user's name inside a folder path and a key. The
  // check on "codex: cannot read" makes sure that the rest of the message survives, so blanking
  // the whole text would not pass.
  const std::string raw =
      "codex: cannot read /home/alice/.codex/auth.json (Bearer sk-abcdefghij0123456789)";
  Build b;
  b.inputs[kCodex] = {std::nullopt, raw, std::nullopt};
  const SourceCard card = b.run()[kCodex];
  ASSERT_TRUE(card.error);
  EXPECT_EQ(card.error->find("alice"), std::string::npos) << *card.error;
  EXPECT_EQ(card.error->find("sk-abcdefghij0123456789"), std::string::npos) << *card.error;
  EXPECT_NE(card.error->find("codex: cannot read"), std::string::npos) << *card.error;

  // The snapshot's other texts are scrubbed the same way by whoever fills them.
  EXPECT_EQ(card_error_text(raw), *card.error);
}

// Every card's error hides the stored topic, and a snapshot's worth of texts reads settings.json
// only when it has changed.
TEST(BuildSourceCards, StoredValuesAreHiddenWithoutRereadingSettings) {
  testing::ScratchDir dir;
  const auto settings = dir.path() / "settings.json";
  testing::write_file(settings, R"({"ntfyTopic":"alerts-9f3k"})");
  errreport::errreport_lock()->data_folder = dir.path();
  // Runs even if an ASSERT below ends the test early. It is declared after `dir` and is therefore
  // destroyed first, so the reporter forgets the folder before `dir` goes away.
  const Finally forget([] { errreport::errreport_lock()->data_folder.reset(); });
  const auto build_with = [](const std::string& topic) {
    Build b;
    // Puts the topic in the error of each source, so one build has to hide it many times over
    // while settings are read at most once.
    for (auto& in : b.inputs) in = {std::nullopt, "push to " + topic + " failed", std::nullopt};
    Snapshot s;
    s.providers = b.run();
    return s;
  };
  struct {
    const char* what;
    std::string topic;
    std::uint64_t reads;
  } rows[] = {{"first build", "alerts-9f3k", 1},
              {"second build", "alerts-9f3k", 0},
              {"after the topic changed", "bells-7q2w0", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.topic != "alerts-9f3k") {
      // Both topics are eleven characters long, so the file keeps its size and the change must be
      // noticed by something other than the size.
      ASSERT_TRUE(files::replace_atomically(settings, R"({"ntfyTopic":")" + r.topic + R"("})"));
    }
    // The counter keeps running from one row to the next, so each row compares it with its own
    // starting value. The difference covers both building the cards and writing the snapshot.
    const std::uint64_t before = errreport::scrub_secret_reads();
    const Snapshot s = build_with(r.topic);
    const std::string wire = write_snapshot_json(s);
    EXPECT_EQ(errreport::scrub_secret_reads() - before, r.reads);
    for (const SourceCard& card : s.providers) EXPECT_EQ(card.error, "push to <secret> failed");
    EXPECT_EQ(wire.find(r.topic), std::string::npos) << wire;
  }
}

TEST(WriteSnapshotJson, FourteenBuiltCardsMakeCompactValidJson) {
  Build b;
  b.inputs[kCodex] = {Json{{"rateLimits", Json::object()}}, std::nullopt, 3};
  Snapshot s;
  s.at = kNow;
  s.providers = b.run();
  const std::string text = write_snapshot_json(s);
  // No text in this snapshot contains a space, so whitespace found here could only come from the
  // layout of the JSON.
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
  auto parsed = json::parse_strict(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Json& providers = (*parsed)["providers"];
  ASSERT_EQ(providers.size(), kSourceCount);
  for (std::size_t i = 0; i < kSourceCount; ++i) EXPECT_EQ(providers[i]["id"], SOURCES[i].code);
  EXPECT_EQ(providers[kCodex]["state"], "ok");
  EXPECT_EQ(providers[kCodex]["ageS"], 3);
  // Accounts were not filled in, and their keys must be missing altogether, not null.
  EXPECT_FALSE(parsed->contains("accounts"));
  EXPECT_FALSE(parsed->contains("accountDefault"));
}

TEST(EmitSnapshot, SendsOneSnapshotEventToEveryWindow) {
  platform::FakeEventSink sink;
  emit_snapshot(sink, sample_snapshot());
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "snapshot");
  // An empty window name addresses the event to all windows.
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].payload, kSampleHead + "}");
}

// ---- shared state ----

TEST(SourceCardList, ReplacedWholeAndCopiedOut) {
  SourceCardList list;
  std::vector<SourceCard> first(kSourceCount, plain_card());
  list.replace(first);
  EXPECT_EQ(list.copy(), first);
  // The second list is shorter than the first, so cards left over from the first would show up in
  // the comparison.
  std::vector<SourceCard> second = {plain_card()};
  second[0].error = "second";
  list.replace(second);
  EXPECT_EQ(list.copy(), second);
}

TEST(SourceCardList, ReadersAlwaysSeeOneWholeList) {
  SourceCardList list;
  // The cards of one generation share the same error text, so a copy that mixes two generations
  // gives itself away by differing texts.
  auto generation = [](int n) {
    std::vector<SourceCard> cards(kSourceCount, plain_card());
    for (auto& c : cards) c.error = "gen " + std::to_string(n);
    return cards;
  };
  // The list is filled before the readers start; otherwise a first copy of the empty list would
  // have the wrong size and count as torn.
  list.replace(generation(0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The copy belongs to this thread, so the checks below need no lock while the writer
        // carries on. Mismatches go into an atomic counter that is checked once the readers have
        // ended.
        const auto copy = list.copy();
        if (copy.size() != kSourceCount) ++torn;
        for (const auto& c : copy) {
          if (c.error != copy.front().error) ++torn;
        }
      }
    });
  }
  for (int n = 1; n <= 300; ++n) list.replace(generation(n));
  // The readers loop until they see this, so it has to come before the joins. They also hold
  // references to local variables and must be joined before the test returns.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(list.copy(), generation(300));
}

TEST(LastClaudeReading, HeldByItsOwnLock) {
  LastClaudeReadingCell cell;
  {
    // The guard carries both the lock and access to the reading, and the inner block releases it
    // before the cell is locked again.
    auto guard = cell.lock();
    guard.reading = {kNow, Json{{"fiveHour", Json::object()}}};
  }
  {
    auto guard = cell.lock();
    EXPECT_EQ(guard.reading.at, kNow);
    ASSERT_TRUE(guard.reading.value);
    EXPECT_TRUE(guard.reading.value->contains("fiveHour"));
    // Another thread waits until the guard is gone.
    std::atomic<bool> got{false};
    std::thread other([&] {
      auto g = cell.lock();
      got = true;
    });
    // Gives the other thread time to reach the lock. If it has not started by then, the check
    // below still holds, so a slow machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    // Released by hand before the join: the other thread waits for this lock, so joining first
    // would hang the test.
    guard.lock.unlock();
    other.join();
    EXPECT_TRUE(got.load());
  }
  // Taking the lock once more shows that it was left free, and the reading is then set back to its
  // empty state.
  auto guard = cell.lock();
  guard.reading = {};
}

}  // namespace
}  // namespace aviary::engine
