/*
 * Checks how the autoStart block of a settings document becomes AutoStartSettings. The tests pass
 * JSON to read_autostart_settings, mostly through read_block, and compare the time, the interval
 * and the three target lists. An unusable value falls back to its default or drops out of its list
 * without spoiling the rest of the block. Consent can also be asked for alone, with agy_consent on
 * the whole document.
 */
#include "wake/autostart_settings.h"

#include <gtest/gtest.h>

namespace aviary::wake {
namespace {

using json::Json;

// The block is pasted in as raw JSON, so a test can pass true or [] where an object belongs.
AutoStartSettings read_block(const char* block) {
  return read_autostart_settings(Json::parse(std::string("{\"autoStart\":") + block + "}"));
}

TEST(AutoStartSettingsRead, DefaultsForAMissingOrMalformedBlock) {
  const AutoStartSettings defaults;
  EXPECT_EQ(read_autostart_settings(Json::object()), defaults);
  EXPECT_EQ(read_autostart_settings(Json::array()), defaults);
  EXPECT_EQ(read_block("true"), defaults);
  EXPECT_EQ(read_block("[]"), defaults);
  // Neither a number nor a text is converted to a boolean; both settings stay at their defaults.
  EXPECT_EQ(read_block("{\"on\":1,\"repeat\":\"true\"}"), defaults);
  EXPECT_EQ(defaults.time, "07:00");
  EXPECT_EQ(defaults.interval_minutes, 301u);
}

TEST(AutoStartSettingsRead, TimeAndIntervalTexts) {
  struct Case {
    const char* json;
    const char* time;
    std::uint64_t interval;
  };
  // Hours may have one or two digits, minutes need two, and blanks around the text are trimmed.
  // The interval becomes minutes, 2:30 being 2 * 60 + 30 = 150, and must lie between 1:00 and
  // 24:00; outside that it becomes 301, not the nearest bound.
  const Case cases[] = {
      {R"({"time":"7:30","interval":"1:00"})", "07:30", 60},
      {R"({"time":"23:59","interval":"24:00"})", "23:59", 1440},
      {R"({"time":" 7:05 ","interval":"2:30"})", "07:05", 150},
      {R"({"time":"24:00","interval":"0:59"})", "07:00", 301},
      {R"({"time":"7:5","interval":"24:01"})", "07:00", 301},
      {R"({"time":"07:5","interval":"1:60"})", "07:00", 301},
      {R"({"time":"7:300","interval":90})", "07:00", 301},
      {R"({"time":"7h30","interval":"1:5"})", "07:00", 301},
      {R"({"time":"","interval":" 3:00 "})", "07:00", 180},
      {R"({"time":730,"interval":"003:00"})", "07:00", 301},
  };
  for (const auto& c : cases) {
    const auto s = read_block(c.json);
    EXPECT_EQ(s.time, c.time) << c.json;
    EXPECT_EQ(s.interval_minutes, c.interval) << c.json;
  }
}

TEST(AutoStartSettingsRead, TargetsAntigravityModeAndAccounts) {
  struct Case {
    const char* json;
    std::vector<StartTarget> run;
    std::vector<StartTarget> remind;
    std::vector<AccountTarget> accounts;
  };
  using enum StartTarget;
  // The run list has a fixed order and no duplicates, whatever the order in the text. Antigravity
  // targets are only reminded of unless the mode is exactly auto and consent is the boolean true.
  // Account targets keep their written order, and one whose account does not suit its tool is
  // dropped.
  const Case cases[] = {
      {R"({"targets":["antigravityClaude","codex","codex","claudeCode"]})",
       {claude_code, codex},
       {antigravity_claude},
       {}},
      {R"({"targets":["antigravityGemini"],"agyMode":"auto"})", {}, {antigravity_gemini}, {}},
      {R"({"targets":["antigravityGemini"],"agyMode":"auto","agyConsent":"true"})",
       {},
       {antigravity_gemini},
       {}},
      {R"({"targets":["antigravityGemini","codex"],"agyMode":"auto","agyConsent":true})",
       {codex, antigravity_gemini},
       {},
       {}},
      {R"({"targets":["antigravityGemini"],"agyMode":"AUTO","agyConsent":true})",
       {},
       {antigravity_gemini},
       {}},
      {R"({"targets":["codex@codex-2","claudeCode@claude-3","codex@codex-2"]})",
       {},
       {},
       {{"codex-2", codex}, {"claude-3", claude_code}}},
      {R"({"targets":["codex@claude-2","claudeCode@claude-9","antigravityGemini@claude-2"]})",
       {},
       {},
       {}},
      {R"({"targets":[3,null,{"codex":null},"codex"]})", {codex}, {}, {}},
      {R"({"targets":"codex"})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto s = read_block(c.json);
    EXPECT_EQ(s.run_targets, c.run) << c.json;
    EXPECT_EQ(s.remind_targets, c.remind) << c.json;
    EXPECT_EQ(s.account_targets, c.accounts) << c.json;
  }
}

TEST(AutoStartSettingsRead, ConsentOnlyForTheBooleanTrue) {
  EXPECT_TRUE(agy_consent(Json::parse(R"({"autoStart":{"agyConsent":true}})")));
  // A block or a whole document that is not an object counts as no consent, not as an error.
  for (const char* doc :
       {R"({"autoStart":{"agyConsent":"true"}})", R"({"autoStart":{"agyConsent":1}})",
        R"({"autoStart":true})", "{}", "null"}) {
    EXPECT_FALSE(agy_consent(Json::parse(doc))) << doc;
  }
}

}  // namespace
}  // namespace aviary::wake
