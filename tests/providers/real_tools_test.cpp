// Opt-in: the readers against the real programs as npm installs them, signed out in a home of
// their own. tests/fakes/check_real_tools.sh installs them and runs this; elsewhere it is skipped.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/cards.h"
#include "providers/claude_auth.h"
#include "providers/claude_usage.h"
#include "providers/codex_app_server.h"
#include "providers/tool_fixture.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using testing::await_on;

// Runs the usage and sign-in readers against installed programs and checks that being signed out
// comes back as a state the engine sorts under sign_in, not as an unknown failure. SetUp skips the
// test when AVIARY_REAL_TOOLS_PREFIX is unset or empty; otherwise it redirects the npm prefix and
// PATH before the test body looks for a program. The tests then drive the reader coroutines on rt_
// and block for their results.
class RealTools : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("AVIARY_REAL_TOOLS_PREFIX");
    if (prefix == nullptr || prefix[0] == '\0') GTEST_SKIP() << "AVIARY_REAL_TOOLS_PREFIX unset";
    prefix_.emplace("NPM_CONFIG_PREFIX", prefix);
    path_.emplace("PATH", "/usr/bin:/bin");
    // Comes after both variables are set, so that the next lookup starts from the new environment.
    clear_codex_path_cache();
  }

  aviary::testing::ScratchDir scratch_;
  // Reads scratch_ in its initializer, so it must stay declared below it.
  aviary::testing::EnvGuard home_{"HOME", (scratch_.path()).string()};
  std::optional<aviary::testing::EnvGuard> prefix_;
  std::optional<aviary::testing::EnvGuard> path_;
  rt::Runtime rt_{2, 1};
};

TEST_F(RealTools, ClaudeCodeSignedOutIsAnExpectedState) {
  ASSERT_TRUE(find_claude_exe());
  auto usage = await_on(rt_, fetch_claude_usage_cli());
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error(), "not signed in");
  EXPECT_EQ(engine::classify_error_state(usage.error()), engine::ErrorClass::sign_in);

  auto auth = await_on(rt_, claude_auth_status(std::nullopt, 30s));
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->sign_in, ClaudeSignIn::signed_out);
}

TEST_F(RealTools, CodexSignedOutIsAnExpectedState) {
  ASSERT_TRUE(find_codex_exe());
  auto read = await_on(rt_, fetch_codex_usage());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "codex: codex account authentication required to read rate limits");
  EXPECT_EQ(engine::classify_error_state(read.error()), engine::ErrorClass::sign_in);
}

}  // namespace
}  // namespace aviary::providers
