#include "wake/starter.h"

#include <future>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "wake/starter_fixture.h"

namespace aviary::wake {
namespace {

using testing::StarterHome;

class StartNow : public StarterHome {};

// Each row: settings, whether the tools are found, the answer for antigravityClaude.
TEST_F(StartNow, AntigravityReadinessByConsent) {
  struct Case {
    const char* settings;
    bool found;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"autoStart":{"agyConsent":true},"providers":{"antigravity":"hide"}})", true,
       R"({"outcome":"notReady"})"},
      {R"({"autoStart":{"agyConsent":true}})", false, R"({"outcome":"notReady"})"},
      {R"({})", true, R"({"outcome":"needsConsent"})"},
      {R"({"autoStart":{"agyConsent":false}})", true, R"({"outcome":"needsConsent"})"},
      {R"({"autoStart":{"agyConsent":"true"}})", true, R"({"outcome":"needsConsent"})"},
      {R"({"autoStart":{"agyConsent":null}})", true, R"({"outcome":"needsConsent"})"},
  };
  for (const auto& c : cases) {
    find_tools(c.found);
    data("settings.json", c.settings);
    EXPECT_EQ(start("antigravityClaude"), c.reply) << c.settings;
  }
  EXPECT_NE(home.poll_log().find("start-now antigravityClaude refused=needsConsent"),
            std::string::npos);
}

TEST_F(StartNow, RefusalsForSignedOutUnknownTextsAndDemo) {
  engine.set_last_read_error(engine::kCodex, "Error: NOT LOGGED IN to codex");
  EXPECT_EQ(start("codex"), R"({"outcome":"signedOut"})");
  engine.claude.set_error(std::string("not signed in"));
  EXPECT_EQ(start("claudeCode"), R"({"outcome":"signedOut"})");
  // Only the exact text is a sign-out; without a reading the tool is not ready.
  engine.claude.set_error(std::string("Not signed in"));
  EXPECT_EQ(start("claudeCode"), R"({"outcome":"notReady"})");
  const auto logged = home.poll_log();
  for (const char* text : {"claudecode", "", "antigravityGemini@claude-2", "codex@codex-2"}) {
    EXPECT_EQ(start(text), R"({"outcome":"notReady"})") << text;
  }
  engine.demo_mode = true;
  readings();
  EXPECT_EQ(start("codex"), R"({"outcome":"notReady"})");
  EXPECT_EQ(home.poll_log(), logged);
  EXPECT_EQ(home.run_count(), 0u);
}

TEST_F(StartNow, RunsTheToolAndAnswersWithItsResult) {
  readings();
  home.put("fake-claude-wake", "ok");
  EXPECT_EQ(start("claudeCode"), R"({"code":null,"model":null,"outcome":"ok","reason":null})");
  EXPECT_TRUE(engine.claude.read_requested.load());
  home.put("fake-codex-wake", "limit");
  EXPECT_EQ(start("codex"), R"({"code":1,"model":null,"outcome":"exit","reason":"limit"})");
  EXPECT_TRUE(reports.empty());
  home.put("fake-codex-wake", "high-code");
  EXPECT_EQ(start("codex"), R"({"code":255,"model":null,"outcome":"exit","reason":null})");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "start-now");
  EXPECT_EQ(reports[0].message, "codex exit code=255 reason=- retried=false");
  EXPECT_NE(home.poll_log().find(
                "start-now claudeCode results=[{\"target\":\"claudeCode\",\"outcome\":\"ok\"}]"),
            std::string::npos);
}

TEST_F(StartNow, TheSameTargetTwiceIsBusyAndEveryPathReleasesItsGuard) {
  data("settings.json", R"({"autoStart":{"agyConsent":true}})");
  env.running_targets = 1u << static_cast<unsigned>(StartTarget::antigravity_gemini);
  EXPECT_EQ(start("antigravityGemini"), R"({"outcome":"busy"})");
  env.running_targets = 0;

  // A run abandoned midway (its task destroyed while the child hangs) still frees the target.
  home.put("fake-agy-wake", "hang");
  {
    asio::io_context io;
    asio::co_spawn(io, run_start_now(app, env, "antigravityGemini"), asio::detached);
    ASSERT_TRUE(testing::eventually(
        [&] {
          io.poll();
          return home.runs("agy").size() >= 2;  // the listing, then the hanging wake
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(start("antigravityGemini"), R"({"outcome":"busy"})");
  }  // the io_context goes, and with it the suspended run
  EXPECT_EQ(env.running_targets.load(), 0);
}

// The page asks for the start-now state right after a change (a sign-in, a tool installed): the
// answer reflects it, worked out on the blocking pool, not the state one call before.
TEST_F(StartNow, TheStateAnswersFromAFreshCheckOnceTheLastOneIsOld) {
  readings();
  at(2025, 7, 14, 9, 0);
  ASSERT_TRUE(bind_starter_commands(app, env));  // without a runtime: no check at start-up
  rt::Runtime runtime(2, 1);
  app.runtime = &runtime;
  const auto codex_word = [this] {
    std::promise<commands::Answer> answered;
    EXPECT_TRUE(commands::dispatch(app, {"start_now_state", "{}", "popover"},
                                   [&answered](commands::Answer a) { answered.set_value(a); }));
    const auto answer = answered.get_future().get();
    EXPECT_TRUE(answer.ok) << answer.body;
    return json::parse(answer.body).value().at("codex").get<std::string>();
  };
  EXPECT_EQ(codex_word(), "ready");
  find_tools(false);
  clock.advance(std::chrono::milliseconds(ReadinessCache::kRefreshIntervalMs - 1));
  EXPECT_EQ(codex_word(), "ready");  // calls close together share one check
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(codex_word(), "no");
  find_tools(true);
  clock.advance(std::chrono::milliseconds(ReadinessCache::kRefreshIntervalMs));
  EXPECT_EQ(codex_word(), "ready");
  runtime.stop();
}

}  // namespace
}  // namespace aviary::wake
