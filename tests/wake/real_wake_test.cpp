// Opt-in: the wake runs against the real programs as npm installs them, signed out in a home of
// their own. tests/fakes/check_real_tools.sh installs them and runs this; elsewhere it is skipped.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "wake/cli_child.h"
#include "wake/models.h"
#include "wake/wake_fixture.h"
#include "wake/wake_run.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;
using testing::await_on;

// Each test runs only when the environment variable names an install prefix. A skip raised in
// SetUp also keeps the test body from running, so bin_ is set whenever a body uses it.
class RealWake : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("AVIARY_REAL_TOOLS_PREFIX");
    if (prefix == nullptr || prefix[0] == '\0') GTEST_SKIP() << "AVIARY_REAL_TOOLS_PREFIX unset";
    bin_ = std::string(prefix) + "/bin/";
  }

  std::string bin_;
  // Declared before the runtime and therefore destroyed after it, so the home outlasts whatever
  // the runtime still holds.
  testing::WakeHome home_;
  rt::Runtime rt_{2, 1};
};

TEST_F(RealWake, SignedOutToolsAreClassifiedAsSignedOut) {
  WakeContext context;
  context.claude_exe = bin_ + "claude";
  context.codex_exe = bin_ + "codex";
  context.limits = {.wake = 90s, .listing = 30s};
  const auto results =
      await_on(rt_, wake_target({StartTarget::claude_code, StartTarget::codex}, {}, context));
  ASSERT_EQ(results.size(), 2u);
  // An exit with code 1 has to be told apart from a timeout or a failed launch, and its output has
  // to be recognised as a missing sign-in.
  for (const auto& r : results) {
    EXPECT_EQ(r.outcome, WakeOutcome::exit) << target_text(r.target);
    EXPECT_EQ(r.code, 1) << target_text(r.target);
    EXPECT_EQ(r.reason, WakeReason::signed_out) << target_text(r.target);
  }
}

TEST_F(RealWake, CodexListsItsModelsAsJson) {
  const auto run = await_on(rt_, spawn_cli(bin_ + "codex", kCodexListingArgs, std::nullopt, 60s));
  // The pointer is null when the run ended in any other way than finishing, so it has to be
  // checked before the exit code is read.
  const auto* listed = std::get_if<CliFinished>(&run);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->code, 0);
  const auto models = parse_codex_models(listed->stdout_text);
  EXPECT_FALSE(models.empty());
  EXPECT_TRUE(pick_codex_model(models, std::nullopt));
}

}  // namespace
}  // namespace aviary::wake
