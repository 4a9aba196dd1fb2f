#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "wake/attempts.h"
#include "wake/targets.h"

// Waking a set of targets: the tools' own sign-ins together, then extra accounts one by one.
namespace aviary::wake {

// How one planned extra account is run.
struct AccountRun {
  std::string account;  // its id
  std::string exe;
  std::string env_var;  // CODEX_HOME or CLAUDE_CONFIG_DIR
  std::filesystem::path home;

  bool operator==(const AccountRun&) const = default;
};

// Filled by the caller; an absent executable is a tool not found (or not looked for).
struct WakeContext {
  std::vector<AccountRun> account_runs;
  std::optional<std::string> claude_exe;
  std::optional<std::string> codex_exe;
  std::optional<std::string> antigravity_exe;
  WakeLimits limits;
};

inline const std::vector<std::string> kAntigravityListingArgs = {"models"};

// One Antigravity listing at most (before any wake), then the four runners side by side. Results
// in target order, only for requested targets; order and repeats of `requested` do not matter.
// Only the executables of `context` are read; it must outlive the call.
asio::awaitable<std::vector<TargetResult>> wake_default_targets(std::vector<StartTarget> requested,
                                                                const WakeContext& context);

// notReady with the account id when the account was not planned; nothing is run then.
asio::awaitable<TargetResult> wake_account_target(AccountTarget target, const WakeContext& context);

// The default targets' results first, then one per account target in the given order; every
// child of a step has ended before the next step starts. `context` must outlive the call.
asio::awaitable<std::vector<TargetResult>> wake_target(std::vector<StartTarget> requested,
                                                       std::vector<AccountTarget> accounts,
                                                       const WakeContext& context);

}  // namespace aviary::wake
