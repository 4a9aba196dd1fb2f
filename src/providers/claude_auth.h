#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/engine_state.h"
#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/json_write.h"

// What `claude auth status` says about the sign-in, and the account-field rules that the Codex
// account read shares.
namespace aviary::providers {

using engine::ClaudeSignIn;

// The authMethod by which Claude Code names a sign-in through the Claude web account.
inline constexpr std::string_view kClaudeWebAuthMethod = "claude.ai";

struct ClaudeAuth {
  ClaudeSignIn sign_in = ClaudeSignIn::signed_out;
  std::optional<std::string> email;
  std::optional<std::string> plan;

  bool operator==(const ClaudeAuth&) const = default;
};

// A string value trimmed of white space, shorter than 255 bytes, with an "@" and no white space
// inside; else none.
std::optional<std::string> account_email(const json::Json& value);
// A string value trimmed of white space, 1 to 40 bytes long; else none.
std::optional<std::string> account_plan(const json::Json& value);

// The standard output of `claude auth status`; none when it is not a JSON object with a boolean
// loggedIn.
std::optional<ClaudeAuth> parse_claude_auth_status(std::string_view out);

// Runs `claude auth status` in a cleared environment (plus `extra`); none when Claude Code is not
// installed, does not answer within `timeout`, or answers nothing usable.
asio::awaitable<std::optional<ClaudeAuth>> claude_auth_status(
    std::optional<EnvPair> extra, std::chrono::nanoseconds timeout,
    platform::Processes& processes = platform::system_processes());

asio::awaitable<std::optional<ClaudeSignIn>> claude_signed_in(
    std::chrono::nanoseconds timeout,
    platform::Processes& processes = platform::system_processes());

}  // namespace aviary::providers
