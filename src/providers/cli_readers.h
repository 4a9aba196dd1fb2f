#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "engine/engine_state.h"
#include "engine/refresh.h"
#include "platform/process.h"
#include "util/json_write.h"
#include "util/result.h"

// How the refresh engine reads Claude Code and Codex: their entries of the reader table, the
// Claude Code hooks of the cycle, and the account checks that keep SignInCache.
namespace aviary::providers {

struct CliReaderOptions {
  platform::Processes* processes = nullptr;  // null: the system's
  // Whether the data folder's extra accounts hold one with the tool codex; empty: none does.
  std::function<bool(const std::filesystem::path& data_dir)> has_codex_account;
};

// Fills readers[kClaude] (the usage read of read_claude_task), readers[kCodex] (the direct
// read), hooks.claude_signed_in and hooks.claude_lowest_left_pct.
void install_cli_readers(engine::Engine& engine, CliReaderOptions options = {});

// The direct Codex read: with the account check when extra accounts are on, one of them is a
// Codex account and the Codex entry of SignInCache is due; a check that brought account data
// renews that entry. The value is the rate-limit result as Codex sent it.
asio::awaitable<Result<json::Json>> codex_direct_reader(engine::Engine& engine,
                                                        engine::ReadRequest request,
                                                        CliReaderOptions options = {});

// The Codex entry is due when missing, when it has no e-mail and is more than 300 s old, or when
// it has one and is more than 1800 s old.
bool codex_account_check_due(const std::optional<engine::SignInEntry>& entry,
                             engine::SteadyTime now);

// Keeps the signed-in account's e-mail and plan in the Claude entry of SignInCache; starts a
// cycle when it found a web sign-in. Clears info_check_running at its end.
asio::awaitable<void> claude_account_info_check(engine::Engine& engine,
                                                CliReaderOptions options = {});

// Starts claude_account_info_check (detached) when the Claude entry is missing or more than
// 1800 s old, Claude Code is installed and no check is running. True when one was started.
bool start_claude_account_info_check(engine::Engine& engine, CliReaderOptions options = {});

// null without an entry, else {"email":..,"plan":..} with strings or nulls.
json::Json account_info_json(const std::optional<engine::SignInEntry>& entry);

}  // namespace aviary::providers
