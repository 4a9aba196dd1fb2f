#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "wake/cli_child.h"
#include "wake/targets.h"

// The attempt sequence of one target: one run, and for Codex a retry with another model when
// its default model is refused.
namespace aviary::wake {

struct WakeLimits {
  std::chrono::nanoseconds wake = std::chrono::seconds(120);
  std::chrono::nanoseconds listing = std::chrono::seconds(8);
};

inline const std::vector<std::string> kCodexListingArgs = {"debug", "models"};

// The first run with the tool's default model; when it is refused, `debug models`, the choice
// of another model and one retry with it. Every run gets `account` (absent or not).
asio::awaitable<TargetResult> run_codex_attempts(std::string exe,
                                                 std::optional<AccountVariable> account,
                                                 WakeLimits limits = {});

// None when `target` is not among `requested`; notReady when there is no executable. `args` is
// the list of claudeCode and the Antigravity targets; Codex builds its own.
asio::awaitable<std::optional<TargetResult>> run_wake_attempts(StartTarget target,
                                                               std::vector<StartTarget> requested,
                                                               std::optional<std::string> exe,
                                                               std::vector<std::string> args,
                                                               WakeLimits limits = {});

}  // namespace aviary::wake
