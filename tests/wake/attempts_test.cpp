/*
 * Runs the wake attempts against fake command line tools in a temporary home and checks both the
 * result and the programs started. Small files choose how a fake behaves, and the home's run
 * records give each run's arguments, environment and process id. Most tests follow the Codex path:
 * a first run, a model listing if the model was refused, then one retry with another model. The
 * run counts matter as much as the outcomes, since they show that nothing was started needlessly.
 */
#include "wake/attempts.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wake/command_lines.h"
#include "wake/wake_fixture.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;
using testing::await_on;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The leading colons select GoogleTest's namespace; plain testing:: finds the project's own
// helpers here.
class WakeAttempts : public ::testing::Test {
 protected:
  // Waits for one attempt to finish. No value means that the target was not among those requested,
  // which differs from a result saying that its tool is not ready.
  std::optional<TargetResult> attempt(StartTarget target, std::vector<StartTarget> requested,
                                      std::optional<std::string> exe,
                                      std::vector<std::string> args = {}) {
    return await_on(rt_, run_wake_attempts(target, std::move(requested), std::move(exe),
                                           std::move(args), limits_));
  }
  // Without an account the fake takes its modes from the files that the tests put in home_.
  TargetResult codex(std::optional<AccountVariable> account = std::nullopt) {
    return await_on(rt_, run_codex_attempts(home_.fake("codex"), std::move(account), limits_));
  }
  // The argument lists of the Codex runs, in the order they were made.
  std::vector<std::vector<std::string>> codex_argvs() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : home_.runs("codex")) out.push_back(r.args);
    return out;
  }

  // Declared before rt_, so the runtime is destroyed first, while the home folder still exists.
  testing::WakeHome home_;
  rt::Runtime rt_{2, 1};
  // The listing has its own, shorter limit, so a hanging listing delays the retry by about 1.5
  // seconds, not 20. One test shortens the wake limit as well.
  WakeLimits limits_{.wake = 20s, .listing = 1500ms};
};

TEST_F(WakeAttempts, AnUnrequestedTargetOrAMissingToolStartsNothing) {
  EXPECT_EQ(attempt(StartTarget::codex, {StartTarget::claude_code}, home_.fake("codex")),
            std::nullopt);
  EXPECT_EQ(attempt(StartTarget::claude_code, {StartTarget::claude_code}, std::nullopt,
                    claude_wake_args()),
            not_ready_result(StartTarget::claude_code));
  // Covers both calls above: neither the unrequested target nor the missing program led to a run.
  EXPECT_EQ(home_.run_count(), 0u);
}

TEST_F(WakeAttempts, OneRunForClaudeCodeAndAntigravity) {
  const auto claude = attempt(StartTarget::claude_code, {StartTarget::claude_code},
                              home_.fake("claude"), claude_wake_args());
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->outcome, WakeOutcome::exit);
  EXPECT_EQ(claude->code, 1);
  EXPECT_EQ(claude->reason, WakeReason::signed_out);
  EXPECT_EQ(claude->model, std::nullopt);

  home_.put("fake-agy-wake", "limit");
  const auto agy = attempt(StartTarget::antigravity_claude, {StartTarget::antigravity_claude},
                           home_.fake("agy"), antigravity_wake_args("claude-x"));
  ASSERT_TRUE(agy);
  EXPECT_EQ(agy->reason, WakeReason::limit);
  // Counted after both attempts, so this also shows that neither target started the other's tool.
  EXPECT_EQ(home_.runs("claude").size(), 1u);
  EXPECT_EQ(home_.runs("agy").size(), 1u);
}

TEST_F(WakeAttempts, CodexSignedOutOrLimitedIsNotRetried) {
  for (const char* mode : {"signed-out", "limit", "ok"}) {
    // Clears the records of the previous mode; otherwise the count below would grow from pass to
    // pass.
    std::filesystem::remove_all(home_.home() / "wake-runs");
    home_.put("fake-codex-wake", mode);
    const auto r = codex();
    EXPECT_EQ(home_.runs("codex").size(), 1u) << mode;
    EXPECT_EQ(r.model, std::nullopt);
    if (std::string(mode) == "ok") {
      EXPECT_EQ(r.outcome, WakeOutcome::ok);
      EXPECT_EQ(r.target, StartTarget::codex);
    } else {
      EXPECT_EQ(r.outcome, WakeOutcome::exit);
      EXPECT_EQ(r.reason,
                std::string(mode) == "limit" ? WakeReason::limit : WakeReason::signed_out);
    }
  }
}

TEST_F(WakeAttempts, ARefusedCodexModelIsRetriedWithAnotherOne) {
  home_.put("fake-codex-wake", "refused");
  home_.put("fake-codex-retry", "ok");
  const auto r = codex();
  EXPECT_EQ(r.outcome, WakeOutcome::ok);
  // The outcome comes from the retry, but the refusal stays as the reason, which tells a caller
  // why model differs from the default.
  EXPECT_EQ(r.reason, WakeReason::model_unsupported);
  EXPECT_EQ(r.model, "gpt-5.6-luna");
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_THAT(codex_argvs(),
              ElementsAre(ElementsAreArray(codex_first_wake_args()), ElementsAre("debug", "models"),
                          ElementsAreArray(codex_wake_args("gpt-5.6-luna"))));
}

TEST_F(WakeAttempts, TheRetryKeepsItsOwnReasonOrTheRefusal) {
  // The first three fields set how the fakes behave and the rest is the expected result. A retry
  // that fails with a reason of its own, such as signed_out, replaces the refusal; one that gives
  // none leaves model_unsupported in place.
  struct Case {
    std::string models_mode, listing, retry_mode;
    WakeOutcome outcome;
    std::optional<WakeReason> reason;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"ok", "", "signed-out", WakeOutcome::exit, WakeReason::signed_out, "gpt-5.6-luna"},
      {"ok", "", "stderr-only", WakeOutcome::ok, WakeReason::model_unsupported, "gpt-5.6-luna"},
      {"ok", "", "blank-stderr", WakeOutcome::exit, WakeReason::model_unsupported, "gpt-5.6-luna"},
      // The listing fails or hangs: the built-in names, never the refused one.
      {"fail", "", "ok", WakeOutcome::ok, WakeReason::model_unsupported, "gpt-5.6-luna"},
      {"hang", "", "ok", WakeOutcome::ok, WakeReason::model_unsupported, "gpt-5.6-luna"},
      {"ok", R"({"models":[{"slug":"gpt-6.3-astra"},{"slug":"gpt-9-sol"}]})", "ok", WakeOutcome::ok,
       WakeReason::model_unsupported, "gpt-9-sol"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_.home() / "wake-runs");
    home_.put("fake-codex-wake", "refused");
    home_.put("fake-codex-models", c.models_mode);
    home_.put("fake-codex-retry", c.retry_mode);
    // The fake prints the real program's listing unless given another.
    if (!c.listing.empty()) home_.put("fake-codex-models-text", c.listing);
    const auto r = codex();
    EXPECT_EQ(r.outcome, c.outcome) << c.retry_mode << " " << c.models_mode;
    EXPECT_EQ(r.reason, c.reason) << c.retry_mode;
    EXPECT_EQ(r.model, c.model) << c.retry_mode;
    // A listing that fails or hangs still counts as a run: first attempt, listing, retry.
    EXPECT_EQ(home_.runs("codex").size(), 3u);
    // The mode files are rewritten for every row but this one is not, so it must go or a later row
    // would read the old listing.
    std::filesystem::remove(home_.home() / "fake-codex-models-text");
  }
}

TEST_F(WakeAttempts, ARetryThatTimesOutKeepsTheRefusal) {
  // Applies to the first run as well as to the hanging retry, which would otherwise hold the test
  // for 20 seconds.
  limits_.wake = 1500ms;
  home_.put("fake-codex-wake", "refused");
  home_.put("fake-codex-retry", "hang");
  const auto r = codex();
  EXPECT_EQ(r.outcome, WakeOutcome::timeout);
  EXPECT_EQ(r.reason, WakeReason::model_unsupported);
  EXPECT_EQ(r.model, "gpt-5.6-luna");
  // A timeout must end the process, not merely stop waiting for it.
  for (const auto& run : home_.runs("codex")) EXPECT_FALSE(testing::alive(run.pid));
}

TEST_F(WakeAttempts, NoModelLeftToTryKeepsTheFirstRun) {
  // The only listed model is the refused one.
  home_.put("fake-codex-wake", "refused");
  home_.put("fake-codex-models-text", R"({"models":[{"slug":"gpt-6.3-astra"}]})");
  // The listing leaves no other model, so there are two runs and no retry. The result is the first
  // run's, with its exit code and no model.
  const auto r = codex();
  EXPECT_EQ(r.outcome, WakeOutcome::exit);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.reason, WakeReason::model_unsupported);
  EXPECT_EQ(r.model, std::nullopt);
  EXPECT_EQ(home_.runs("codex").size(), 2u);
}

TEST_F(WakeAttempts, ACodexAccountGetsItsFolderOnEveryRun) {
  const auto account = home_.root() / "accounts" / "codex-2";
  std::filesystem::create_directories(account);
  // The modes are written to the account folder, not to the fake home, so the refusal and the
  // retry depend on the runs using that folder.
  aviary::testing::write_file(account / "fake-codex-wake", "refused");
  aviary::testing::write_file(account / "fake-codex-retry", "ok");
  const auto r = codex(AccountVariable{"CODEX_HOME", account.string()});
  EXPECT_EQ(r.outcome, WakeOutcome::ok);
  const auto runs = home_.runs("codex");
  // ASSERT, because the loop below would pass without checking anything if no run had been
  // recorded. The listing needs the account's folder as much as the two wake runs.
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) EXPECT_TRUE(run.has_env("CODEX_HOME=" + account.string()));
  EXPECT_THAT(home_.runs("claude"), IsEmpty());
}

}  // namespace
}  // namespace aviary::wake
