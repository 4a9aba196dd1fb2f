#include "wake/starter.h"

#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::wake {
namespace {

using aviary::testing::ScratchDir;

struct Starter {
  ScratchDir dir;
  engine::EngineState engine;
  accounts::AccountStates accounts;
  StarterEnv env;
  commands::AppHandle app;

  explicit Starter(bool tools_found) {
    env.engine = &engine;
    env.accounts = &accounts;
    auto exe = [tools_found]() -> std::optional<std::string> {
      if (tools_found) return "/nonexistent/tool";
      return std::nullopt;
    };
    env.probes = {exe, [tools_found] { return tools_found; }, exe, exe,
                  [tools_found] { return tools_found; }};
    app.data_dir = dir.path();
    app.note_error = [](auto, auto, auto, auto) {};
  }
  void settings(const std::string& text) { std::ofstream(dir / "settings.json") << text; }
  std::string start(const std::string& target) {
    asio::io_context io;
    auto f = asio::co_spawn(io, run_start_now(app, env, target), asio::use_future);
    io.run();
    return f.get();
  }
};

// Readiness by consent: each row is the settings' consent, whether the tools are found, and the
// answer for antigravityClaude.
TEST(StartNow, AntigravityReadinessByConsent) {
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
  };
  for (const auto& c : cases) {
    Starter s(c.found);
    s.settings(c.settings);
    EXPECT_EQ(s.start("antigravityClaude"), c.reply) << c.settings;
  }
}

TEST(StartNow, RefusalsForSignedOutUnknownAndDemo) {
  Starter s(true);
  s.engine.set_last_read_error(engine::kCodex, "Error: NOT LOGGED IN to codex");
  EXPECT_EQ(s.start("codex"), R"({"outcome":"signedOut"})");
  s.engine.claude.set_error(std::string("not signed in"));
  EXPECT_EQ(s.start("claudeCode"), R"({"outcome":"signedOut"})");
  s.engine.claude.set_error(std::string("Not signed in"));
  EXPECT_EQ(s.start("claudeCode"), R"({"outcome":"notReady"})");  // no reading yet
  for (const char* text : {"claudecode", "", "antigravityGemini@claude-2", "codex@codex-2"}) {
    EXPECT_EQ(s.start(text), R"({"outcome":"notReady"})") << text;
  }
  s.engine.demo_mode = true;
  EXPECT_EQ(s.start("codex"), R"({"outcome":"notReady"})");
}

TEST(StartNow, ASecondStartOfTheSameTargetIsBusyAndTheGuardIsReleased) {
  Starter s(true);
  s.settings(R"({"autoStart":{"agyConsent":true}})");
  s.env.running_targets = 1u << static_cast<unsigned>(StartTarget::antigravity_gemini);
  EXPECT_EQ(s.start("antigravityGemini"), R"({"outcome":"busy"})");
  s.env.running_targets = 0;
  // The tool cannot start: the run fails, and the guard is released all the same.
  const auto reply = s.start("antigravityGemini");
  EXPECT_NE(reply, R"({"outcome":"busy"})");
  EXPECT_EQ(s.env.running_targets.load(), 0);
}

}  // namespace
}  // namespace aviary::wake
