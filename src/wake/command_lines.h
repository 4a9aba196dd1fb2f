#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The argument lists of the wake runs. Each element is one argument, the empty one included.
namespace aviary::wake {

inline constexpr std::array<std::string_view, 9> kClaudeWakeArgs = {
    "-p",
    "OK",
    "--tools",
    "",
    "--strict-mcp-config",
    "--disable-slash-commands",
    "--no-session-persistence",
    "--model",
    "haiku",
};

// The first Codex attempt names no model, so the tool runs with its own default.
inline constexpr std::array<std::string_view, 10> kCodexWakeArgs = {
    "exec", "--skip-git-repo-check",      "--ephemeral", "-s", "read-only", "--color", "never",
    "-c",   "model_reasoning_effort=low", "OK",
};

std::vector<std::string> claude_wake_args();
std::vector<std::string> codex_first_wake_args();
// The retry after a refused model: "-m <model>" right after "exec".
std::vector<std::string> codex_wake_args(std::string_view model);
std::vector<std::string> antigravity_wake_args(std::string_view model);

}  // namespace aviary::wake
