#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/json_write.h"
#include "util/result.h"

// The Codex reader: `codex app-server` speaks JSON-RPC over its standard streams, one object per
// line; we introduce ourselves, ask for the rate limits and then, optionally, for the account.
namespace aviary::providers {

inline constexpr std::string_view kCodexNotInstalled = "Codex is not installed";
inline constexpr std::string_view kCodexClosed = "codex closed";
inline constexpr std::string_view kCodexTimedOut = "codex timed out";

// The last path find_codex_exe found; replaced, never cleared by the reader itself.
std::optional<std::string> cached_codex_path();
// Empties that cache, so that a test starts without what earlier ones found.
void clear_codex_path_cache();

// The cached path while it is still a file, else ~/.local/bin/codex, npm's global bin/codex,
// then PATH. Error: "Codex is not installed".
Result<std::string> find_codex_exe();

struct CodexAnswer {
  json::Json rate_limits;  // the `result` of account/rateLimits/read as sent; null when absent
  std::optional<std::string> email;
  std::optional<std::string> plan;
};

struct CodexReadOptions {
  std::optional<EnvPair> extra;  // such as CODEX_HOME for an extra account
  bool account_check = true;     // also ask account/read
  std::chrono::nanoseconds overall = std::chrono::seconds(15);
  std::chrono::nanoseconds account_wait = std::chrono::seconds(3);
  platform::Processes* processes = nullptr;  // null: the system's
};

// Errors: "Codex is not installed", "codex: <why>" (start failure, or the error of the rate-limit
// answer), "codex closed", "codex timed out", or the text of a failed write. The app server and
// everything in its process group are gone when this returns.
asio::awaitable<Result<CodexAnswer>> fetch_codex_usage(CodexReadOptions options = {});

// The first line we write: the initialize request.
std::string codex_initialize_line();

}  // namespace aviary::providers
