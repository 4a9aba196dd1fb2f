#include "wake/targets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace aviary::wake {
namespace {

TEST(TargetNames, OnlyTheExactNameGivesATarget) {
  EXPECT_EQ(target_from_name("claudeCode"), StartTarget::claude_code);
  EXPECT_EQ(target_from_name("codex"), StartTarget::codex);
  EXPECT_EQ(target_from_name("antigravityGemini"), StartTarget::antigravity_gemini);
  EXPECT_EQ(target_from_name("antigravityClaude"), StartTarget::antigravity_claude);
  for (const char* text : {"ClaudeCode", " codex", "codex ", "", "codex@codex-2", "cod"}) {
    EXPECT_EQ(target_from_name(text), std::nullopt) << text;
  }
  std::string out;
  target_name(StartTarget::antigravity_claude, out);
  EXPECT_EQ(out, "\"antigravityClaude\"");
}

TEST(TargetIds, AnAccountTargetNeedsAValidAccountOfItsOwnTool) {
  using Parsed = std::optional<std::pair<std::string, StartTarget>>;
  const std::vector<std::pair<std::string, Parsed>> cases = {
      {"claudeCode@claude-2", Parsed{{"claude-2", StartTarget::claude_code}}},
      {"codex@codex-4", Parsed{{"codex-4", StartTarget::codex}}},
      {"codex", std::nullopt},
      {"codex@claude-2", std::nullopt},  // the other tool's account
      {"claudeCode@codex-2", std::nullopt},
      {"claudeCode@claude-5", std::nullopt},  // digit outside 2 to 4
      {"claudeCode@claude-1", std::nullopt},
      {"claudeCode@claude-22", std::nullopt},
      {"claudeCode@", std::nullopt},  // empty account id
      {"@", std::nullopt},
      {"antigravityGemini@claude-2", std::nullopt},
      {"claudeCode@claude-2@x", std::nullopt},  // only the first "@" splits
      {"ClaudeCode@claude-2", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_target_id(text), want) << text;
}

TEST(TargetNames, ReasonsAndOutcomesHaveTheirNames) {
  EXPECT_EQ(wake_reason_text(WakeReason::model_unsupported), "modelUnsupported");
  EXPECT_EQ(wake_reason_text(WakeReason::signed_out), "signedOut");
  EXPECT_EQ(wake_reason_json(WakeReason::limit), nlohmann::json("limit"));
  EXPECT_EQ(wake_reason_json(WakeReason::network), nlohmann::json("network"));
  EXPECT_EQ(wake_code_text(WakeOutcome::not_ready), "notReady");
  EXPECT_EQ(wake_code_text(WakeOutcome::no_start), "noStart");
  EXPECT_EQ(wake_outcome_json(WakeOutcome::timeout), nlohmann::json("timeout"));
  EXPECT_EQ(wake_outcome_json(WakeOutcome::ok), nlohmann::json("ok"));
  EXPECT_EQ(wake_outcome_json(WakeOutcome::exit), nlohmann::json("exit"));
}

TEST(StartResults, AreWrittenCompactWithAbsentFieldsLeftOut) {
  TargetResult full;
  full.target = StartTarget::codex;
  full.outcome = WakeOutcome::exit;
  full.code = 1;
  full.reason = WakeReason::limit;
  full.model = "gpt-6-luna";
  full.account = "codex-2";
  TargetResult negative = not_ready_result(StartTarget::claude_code);
  negative.outcome = WakeOutcome::exit;
  negative.code = -1;
  TargetResult quoted = not_ready_result(StartTarget::antigravity_gemini);
  quoted.model = "a\"b\\c\nd é";

  const std::vector<std::pair<std::vector<TargetResult>, std::string>> cases = {
      {{}, "[]"},
      {{TargetResult{}}, R"([{"target":"claudeCode","outcome":"ok"}])"},
      {{full},
       R"([{"target":"codex","outcome":"exit","code":1,"reason":"limit","model":"gpt-6-luna","account":"codex-2"}])"},
      {{negative, not_ready_result(StartTarget::antigravity_claude)},
       R"([{"target":"claudeCode","outcome":"exit","code":-1},{"target":"antigravityClaude","outcome":"notReady"}])"},
      {{quoted}, R"([{"target":"antigravityGemini","outcome":"notReady","model":"a\"b\\c\nd é"}])"},
  };
  for (const auto& [results, want] : cases) {
    std::string out = "prefix ";
    write_start_results(out, results);
    EXPECT_EQ(out, "prefix " + want);
  }
}

}  // namespace
}  // namespace aviary::wake
