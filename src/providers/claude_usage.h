#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/clock.h"
#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/json_write.h"
#include "util/result.h"

// The Claude Code usage read: finds the program, runs its /usage command in print mode and turns
// the usage lines of the answer into {fiveHour, sevenDay, models}.
namespace aviary::providers {

inline constexpr std::string_view kClaudeNotInstalled = "Claude Code is not installed";
inline constexpr std::string_view kClaudeTimedOut = "Claude Code timed out";
inline constexpr std::string_view kClaudeNotSignedIn = "not signed in";
inline constexpr std::string_view kClaudeNoLimits = "no limits";

// The id of the last usage child started; 0 once that child is reaped.
extern std::atomic<std::uint32_t> claude_child_pid;

// The usage children running now. The exit handler calls kill_all(); a child that was reaped is
// never signalled, so its id may safely belong to someone else by then.
LiveChildren& claude_usage_children();

// For the exit handler: ends every running usage child with its group.
void kill_claude_child_at_exit();

// ~/.local/bin/claude, ~/.claude/local/claude, npm's global bin/claude, then PATH, then the
// newest of the native installer's versions (<XDG data>/claude/versions/<version>). No caching.
std::optional<std::string> find_claude_exe();

struct ClaudeRunOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(180);
  std::string zone;                          // empty: the machine's local time zone
  platform::Processes* processes = nullptr;  // null: the system's
  const platform::Clock* clock = nullptr;    // null: the system's
};

// Runs "<claude> -p /usage --output-format json --no-session-persistence" in a cleared
// environment (plus `extra`, such as CLAUDE_CONFIG_DIR) and reads its answer.
asio::awaitable<Result<json::Json>> fetch_claude_usage_cli(std::optional<EnvPair> extra = {},
                                                           ClaudeRunOptions options = {});

// Steps after the run: the standard output (`bytes` long as written), the exit code and the
// time of reading give the usage object or one of the reader's error texts.
Result<json::Json> read_claude_usage_output(std::string_view out, std::uint64_t bytes,
                                            std::optional<std::int32_t> code, std::int64_t now_ms,
                                            std::string_view zone = {});

// The usage lines of an answer text; an empty object when there are none.
json::Json parse_claude_usage_text(std::string_view text, std::int64_t now_ms,
                                   std::string_view zone = {});

// A reset text such as "3pm", "3:30pm", "Jan 5 at 3pm" or "Jan 5, 2026 at 3pm" as Unix seconds in
// the zone, rolled forward past `now_ms`; none when it cannot be read or the time does not exist.
std::optional<std::int64_t> claude_reset_time(std::string_view reset_text, std::int64_t now_ms,
                                              std::string_view zone = {});

// 100 - used_percentage of a window object with a numeric used_percentage.
std::optional<double> window_left_percent(const json::Json& window);

// The lowest percentage left over sevenDay, fiveHour and models; none without any.
std::optional<double> claude_lowest_left_pct(const json::Json& answer);

}  // namespace aviary::providers
