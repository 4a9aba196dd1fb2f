#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"
#include "util/result.h"
#include "wake/targets.h"

// autostart-state.json: what the scheduler remembers across passes and restarts.
namespace aviary::wake {

struct DailyAttempts {
  std::string date;
  std::uint32_t count = 0;
  std::int64_t last_ms = 0;
  std::vector<StartTarget> retry;
  std::vector<std::string> retry_accounts;
  bool operator==(const DailyAttempts&) const = default;
};

struct RepeatAttempts {
  std::int64_t base = 0;
  std::uint32_t count = 0;
  std::int64_t last_ms = 0;
  std::vector<StartTarget> retry;
  std::vector<std::string> retry_accounts;
  bool operator==(const RepeatAttempts&) const = default;
};

struct LastRun {
  std::int64_t at = 0;
  std::vector<TargetResult> results;
  bool counted = false;
  bool retry = false;
  bool operator==(const LastRun&) const = default;
};

struct AutoStartState {
  std::string last_run_date;
  std::int64_t last_start_ms = 0;
  std::optional<DailyAttempts> daily;
  std::optional<RepeatAttempts> repeat;
  std::optional<LastRun> last;
  std::string last_remind_date;
  bool operator==(const AutoStartState&) const = default;
};

inline constexpr std::string_view kStateFile = "autostart-state.json";
// A real state is a few kilobytes; a larger file is unreadable and kept as it is.
inline constexpr std::uint64_t kStateFileCap = 1024 * 1024;

// The record decoders: an object in any key order, or an array of the fields in order; unknown
// keys skipped, a repeated key an error. The error text says what was expected.
Result<StartTarget> read_start_target(const json::Json& v);
Result<WakeOutcome> read_wake_outcome(const json::Json& v);
Result<std::optional<WakeReason>> read_wake_reason(const json::Json& v);
Result<std::optional<std::int32_t>> read_exit_code(const json::Json& v);
Result<std::vector<StartTarget>> read_retry_targets(const json::Json& v);
Result<std::optional<DailyAttempts>> read_daily_attempts(const json::Json& v);
Result<std::optional<RepeatAttempts>> read_repeat_attempts(const json::Json& v);
Result<std::vector<TargetResult>> read_target_results(const json::Json& v);
Result<std::optional<LastRun>> read_last_run(const json::Json& v);
// The whole document from its bytes; no byte-order mark is skipped.
Result<AutoStartState> decode_autostart_state(std::string_view bytes);

// The default state for a missing, oversized or unusable file; nothing is logged.
AutoStartState read_autostart_state(const std::filesystem::path& data_dir);
// Compact, members in their fixed order, every member written.
std::string autostart_state_text(const AutoStartState& state);
// Creates the folder when missing, then replaces the file atomically.
Result<void> write_autostart_state(const std::filesystem::path& data_dir,
                                   const AutoStartState& state);
Result<void> write_file_atomic(const std::filesystem::path& folder, std::string_view name,
                               std::string_view bytes);

}  // namespace aviary::wake
