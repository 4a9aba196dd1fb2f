#include "wake/classify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace aviary::wake {
namespace {

using R = std::optional<WakeReason>;
constexpr auto kModel = WakeReason::model_unsupported;
constexpr auto kLimit = WakeReason::limit;
constexpr auto kSignedOut = WakeReason::signed_out;
constexpr auto kNetwork = WakeReason::network;

TEST(WakeClassification, PutsAFailedRunDownToTheFirstMatchingReason) {
  const std::vector<std::pair<std::string, R>> cases = {
      {"", std::nullopt},
      {"something else went wrong", std::nullopt},
      // Limit is tested before sign-in; a refused model wins over everything.
      {"Usage Limit Reached. Please log in again.", kLimit},
      {"not logged in; also model_not_found; rate limit", kModel},
      {"Error: Not logged in. Run `codex login` or set CODEX_API_KEY.", kSignedOut},
      {"Not logged in · Please run /login", kSignedOut},
      {"USAGE LIMIT", kLimit},
      {"rate limit", kLimit},
      {"ratelimit", kLimit},
      {"rate-limit", kLimit},
      {"HTTP 429 Too Many", kLimit},
      {"(429)", kLimit},
      {"error 4290", std::nullopt},
      {"error 1429", std::nullopt},
      {"code_429", std::nullopt},  // the underscore is a word character
      {"é429", std::nullopt},      // so is a letter of any script
      {"status 401", kSignedOut},
      {"status 4011", std::nullopt},
      {"unauthorized", kSignedOut},
      {"Unauthorised", kSignedOut},
      {"run 'claude login'", kSignedOut},
      {"we are offline now", kNetwork},
      {"Connection refused (os error 111)", kNetwork},
      {"stream disconnected before completion", kNetwork},
      {"The model gpt-x does not exist", kModel},
      {"the model\ngpt-x does not exist", std::nullopt},  // not across a line feed
      {"model " + std::string(81, 'x') + " not found", std::nullopt},
      {"model " + std::string(70, 'x') + " not found", kModel},
      {"modelnot found", std::nullopt},  // the phrase must start at a word boundary
      {"Unknown model: foo", kModel},
      {"The 'gpt-6.3-astra' model is not supported when using Codex with a ChatGPT account.",
       kModel},
      {"quota exceeded", kLimit},
      {"RESOURCE_EXHAUSTED", kLimit},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(classify_wake_output(text), want) << text;
}

TEST(WakeClassification, SearchesLongTextsWholly) {
  // A long single line must not stop the search at a match limit, and a match at its end counts.
  std::string text(3 * 1024 * 1024, 'm');
  text += " usage limit";
  EXPECT_EQ(classify_wake_output(text), kLimit);
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "model line without a refusal\n";
  lines += "econnreset";
  EXPECT_EQ(classify_wake_output(lines), kNetwork);
}

TEST(RefusedModel, TakesTheQuotedNameThatStartsFirst) {
  using N = std::optional<std::string>;
  const std::vector<std::pair<std::string, N>> cases = {
      {"", std::nullopt},
      {"The 'gpt-6.3-astra' model is not supported", "gpt-6.3-astra"},
      {"\"GPT-Big\" Model refused", "GPT-Big"},
      {"model `o9_x.1` unsupported", "o9_x.1"},
      {"unknown MODEL 'x' and the 'y' model", "x"},
      {"the \"y\" model and model 'x'", "y"},
      {"model 'a/b' and model 'ok-1'", "ok-1"},  // a slash gives no name from that occurrence
      {"model 'a b'", std::nullopt},
      {"model: 'x'", std::nullopt},
      {"'x\" model", "x"},  // the quotes need not be the same kind
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_model_name(text), want) << text;
}

TEST(RefusedModel, FindsANameAtTheEndOfALongText) {
  std::string text(3 * 1024 * 1024, 'm');
  text += " the 'gpt-x'\nmodel";
  EXPECT_EQ(refused_model_name(text), "gpt-x");
}

TEST(ResultFromRun, DecidesTheOutcomeFromHowTheRunEnded) {
  auto finished = [](std::optional<std::int32_t> code, std::string err, std::string out = {}) {
    return CliRun{CliFinished{std::move(out), std::move(err), code}};
  };
  struct Case {
    CliRun run;
    WakeOutcome outcome;
    std::optional<std::int32_t> code;
    R reason;
  };
  const std::vector<Case> cases = {
      {CliTimedOut{}, WakeOutcome::timeout, std::nullopt, std::nullopt},
      {CliNotStarted{}, WakeOutcome::no_start, std::nullopt, std::nullopt},
      // Exit 0 is ok whatever it printed.
      {finished(0, "usage limit reached", "not logged in"), WakeOutcome::ok, std::nullopt,
       std::nullopt},
      {finished(std::nullopt, ""), WakeOutcome::exit, -1, std::nullopt},
      {finished(1, "", "Not logged in · Please run /login"), WakeOutcome::exit, 1, kSignedOut},
      {finished(143, "weird", "odd"), WakeOutcome::exit, 143, std::nullopt},
      // The error text comes first, then a line feed: a phrase cannot join the two.
      {finished(2, "the model", "does not exist"), WakeOutcome::exit, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = result_from_run(StartTarget::codex, c.run);
    EXPECT_EQ(r.target, StartTarget::codex);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.model, std::nullopt);
    EXPECT_EQ(r.account, std::nullopt);
  }
}

}  // namespace
}  // namespace aviary::wake
