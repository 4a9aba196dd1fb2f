/*
 * Pins the exact argument vectors, order included, that the wake hands to three command-line
 * tools, so an argument that is added, dropped or moved fails here.
 */
#include "wake/command_lines.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace aviary::wake {
namespace {

using ::testing::ElementsAre;

TEST(WakeCommandLines, KeepTheEmptyArgumentAndPutTheModelInItsPlace) {
  // The empty string after --tools has to stay an element of its own: without it,
  // --strict-mcp-config would stand where that option's value belongs.
  EXPECT_THAT(claude_wake_args(), ElementsAre("-p", "OK", "--tools", "", "--strict-mcp-config",
                                              "--disable-slash-commands",
                                              "--no-session-persistence", "--model", "haiku"));
  EXPECT_THAT(codex_first_wake_args(),
              ElementsAre("exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only",
                          "--color", "never", "-c", "model_reasoning_effort=low", "OK"));
  EXPECT_THAT(
      codex_wake_args("gpt-6 luna"),
      ElementsAre("exec", "-m", "gpt-6 luna", "--skip-git-repo-check", "--ephemeral", "-s",
                  "read-only", "--color", "never", "-c", "model_reasoning_effort=low", "OK"));
  EXPECT_THAT(antigravity_wake_args("gemini-4-flash-low"),
              ElementsAre("--model", "gemini-4-flash-low", "--effort", "low",
                          "--disable-slash-commands", "--print-timeout", "25s", "-p", "OK"));
  // An empty model is still an argument of its own.
  EXPECT_EQ(codex_wake_args("").size(), 12u);
  // Index 2 is the place right after "exec" and "-m". The 12 arguments are the ten of the first
  // wake plus -m and its value.
  EXPECT_EQ(codex_wake_args("")[2], "");
  EXPECT_EQ(antigravity_wake_args("").size(), 9u);
  EXPECT_EQ(antigravity_wake_args("")[1], "");
}

}  // namespace
}  // namespace aviary::wake
