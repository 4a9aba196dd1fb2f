#include "wake/wake_run.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wake/command_lines.h"
#include "wake/wake_fixture.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::await_on;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr auto kClaudeCode = StartTarget::claude_code;
constexpr auto kCodex = StartTarget::codex;
constexpr auto kGemini = StartTarget::antigravity_gemini;
constexpr auto kAgyClaude = StartTarget::antigravity_claude;

class WakeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.claude_exe = home_.fake("claude");
    context_.codex_exe = home_.fake("codex");
    context_.antigravity_exe = home_.fake("agy");
    context_.limits = {.wake = 30s, .listing = 1500ms};
  }
  std::vector<TargetResult> wake(std::vector<StartTarget> requested,
                                 std::vector<AccountTarget> accounts = {}) {
    return await_on(rt_, wake_target(std::move(requested), std::move(accounts), context_));
  }
  std::vector<std::vector<std::string>> argvs(const std::string& tool) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : home_.runs(tool)) out.push_back(r.args);
    return out;
  }
  // An account folder with the fake's mode files in it.
  AccountRun account(const std::string& id, const std::string& tool,
                     std::vector<std::pair<std::string, std::string>> files) {
    const auto dir = home_.root() / "data" / "accounts" / id;
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : files) aviary::testing::write_file(dir / name, text);
    return AccountRun{id, home_.fake(tool), tool == "codex" ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR",
                      dir};
  }
  static std::vector<StartTarget> targets_of(const std::vector<TargetResult>& results) {
    std::vector<StartTarget> out;
    for (const auto& r : results) out.push_back(r.target);
    return out;
  }

  testing::WakeHome home_;
  rt::Runtime rt_{4, 1};
  WakeContext context_;
};

TEST_F(WakeRun, NothingRequestedRunsNothing) {
  EXPECT_THAT(wake({}), IsEmpty());
  EXPECT_EQ(home_.run_count(), 0u);
}

TEST_F(WakeRun, TheFourTargetsRunAtOnceAndAnswerInTargetOrder) {
  // Each fake run succeeds only while all four are running together.
  home_.put("fake-wake-together", "4");
  for (const char* file : {"fake-claude-wake", "fake-codex-wake", "fake-agy-wake"}) {
    home_.put(file, "together");
  }
  const auto results = wake({kAgyClaude, kCodex, kGemini, kClaudeCode, kCodex});
  EXPECT_THAT(targets_of(results), ElementsAre(kClaudeCode, kCodex, kGemini, kAgyClaude));
  for (const auto& r : results) EXPECT_EQ(r.outcome, WakeOutcome::ok) << target_text(r.target);
  EXPECT_EQ(home_.runs("codex").size(), 1u);  // codex asked for twice, run once
}

TEST_F(WakeRun, BothAntigravityTargetsShareOneListing) {
  const auto results = wake({kGemini, kAgyClaude});
  ASSERT_EQ(results.size(), 2u);
  const auto runs = argvs("agy");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), std::vector<std::string>{"models"}), 1);
  EXPECT_THAT(runs,
              ::testing::Contains(ElementsAreArray(antigravity_wake_args("gemini-4-flash-low"))));
  EXPECT_THAT(
      runs, ::testing::Contains(ElementsAreArray(antigravity_wake_args("claude-sonnet-5-6-low"))));
  // The listing ended before any wake began.
  const auto listed = home_.runs("agy").front();
  EXPECT_THAT(listed.args, ElementsAre("models"));
}

TEST_F(WakeRun, AFailedListingFallsBackToTheBuiltInNames) {
  home_.put("fake-agy-models", "fail");
  wake({kAgyClaude, kGemini});
  EXPECT_THAT(
      argvs("agy"),
      ::testing::IsSupersetOf({ElementsAreArray(antigravity_wake_args("gemini-4-neon-low")),
                               ElementsAreArray(antigravity_wake_args("claude-sonnet-5-5-low"))}));
}

TEST_F(WakeRun, ClaudeCodeAloneMakesNoListing) {
  const auto results = wake({kClaudeCode});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reason, WakeReason::signed_out);
  EXPECT_THAT(home_.runs("agy"), IsEmpty());
  EXPECT_THAT(argvs("claude"), ElementsAre(ElementsAreArray(claude_wake_args())));
}

TEST_F(WakeRun, AMissingAntigravityIsNotReadyWithoutAListing) {
  context_.antigravity_exe.reset();
  const auto results = wake({kGemini});
  EXPECT_THAT(results, ElementsAre(not_ready_result(kGemini)));
  EXPECT_EQ(home_.run_count(), 0u);
}

TEST_F(WakeRun, AccountsRunAfterTheDefaultsOneAfterAnother) {
  context_.account_runs = {
      account("codex-2", "codex", {{"fake-codex-wake", "refused"}, {"fake-codex-retry", "ok"}}),
      account("claude-3", "claude", {{"fake-claude-wake", "limit"}}),
  };
  home_.put("fake-codex-wake", "ok");
  const auto results = wake({kCodex}, {{"claude-4", kClaudeCode},
                                       {"codex-2", kCodex},
                                       {"claude-3", kClaudeCode},
                                       {"claude-3", kClaudeCode}});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].target, kCodex);
  EXPECT_EQ(results[0].outcome, WakeOutcome::ok);
  auto not_planned = not_ready_result(kClaudeCode);
  not_planned.account = "claude-4";
  EXPECT_EQ(results[1], not_planned);
  EXPECT_EQ(results[2].outcome, WakeOutcome::ok);
  EXPECT_EQ(results[2].reason, WakeReason::model_unsupported);
  EXPECT_EQ(results[2].model, "gpt-5.6-luna");
  EXPECT_EQ(results[2].account, "codex-2");
  for (int i : {3, 4}) {
    EXPECT_EQ(results[i].outcome, WakeOutcome::exit);
    EXPECT_EQ(results[i].reason, WakeReason::limit);
    EXPECT_EQ(results[i].model, std::nullopt);
    EXPECT_EQ(results[i].account, "claude-3");
  }

  // Every run of codex-2 carried its folder, the retry its model right after "exec"; the default
  // run carried none.
  const auto codex = home_.runs("codex");
  ASSERT_EQ(codex.size(), 4u);
  const std::string folder = context_.account_runs[0].home.string();
  int with_folder = 0;
  for (const auto& r : codex) with_folder += r.has_env("CODEX_HOME=" + folder) ? 1 : 0;
  EXPECT_EQ(with_folder, 3);
  EXPECT_THAT(argvs("codex"),
              ::testing::Contains(ElementsAreArray(codex_wake_args("gpt-5.6-luna"))));
  const auto claude = home_.runs("claude");
  ASSERT_EQ(claude.size(), 2u);
  for (const auto& r : claude) {
    EXPECT_TRUE(r.has_env("CLAUDE_CONFIG_DIR=" + context_.account_runs[1].home.string()));
    EXPECT_EQ(r.args, claude_wake_args());
  }
}

TEST_F(WakeRun, NoProcessOfTheRunIsLeftAfterATimeout) {
  context_.limits.wake = 1500ms;
  home_.put("fake-claude-wake", "grandchild");
  home_.put("fake-codex-wake", "hang");
  home_.put("fake-agy-wake", "grandchild");
  const auto results = wake({kClaudeCode, kCodex, kGemini});
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r.outcome, WakeOutcome::timeout) << target_text(r.target);
  for (const char* tool : {"claude", "codex", "agy"}) {
    for (const auto& run : home_.runs(tool)) {
      EXPECT_FALSE(alive(run.pid)) << tool;
      std::error_code ec;
      if (std::filesystem::exists(run.dir / "grandchild", ec)) {
        const int pid = std::atoi(aviary::testing::read_file(run.dir / "grandchild").c_str());
        EXPECT_TRUE(testing::eventually([&] { return !alive(pid); })) << tool;
      }
    }
  }
}

TEST_F(WakeRun, AnAbandonedRunEndsItsChildren) {
  home_.put("fake-codex-wake", "hang");
  home_.put("fake-agy-wake", "grandchild");
  auto abandoned =
      await_on(rt_, rt::with_timeout(wake_target({kCodex, kGemini}, {}, context_), 1500ms));
  EXPECT_EQ(abandoned, std::nullopt);
  const auto codex = home_.runs("codex");
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_TRUE(testing::eventually([&] { return !alive(codex[0].pid); }));
  for (const auto& run : home_.runs("agy")) {
    EXPECT_TRUE(testing::eventually([&] { return !alive(run.pid); }));
    std::error_code ec;
    if (std::filesystem::exists(run.dir / "grandchild", ec)) {
      const int pid = std::atoi(aviary::testing::read_file(run.dir / "grandchild").c_str());
      EXPECT_TRUE(testing::eventually([&] { return !alive(pid); }));
    }
  }
}

}  // namespace
}  // namespace aviary::wake
