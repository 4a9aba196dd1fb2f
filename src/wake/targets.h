#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// What a start of the usage windows is about: the tools it wakes, how each run ended, why a run
// failed, and the per-target record kept in log lines and the auto-start state.
namespace aviary::wake {

// The value is also the target's bit in a set of running targets.
enum class StartTarget : std::uint8_t {
  claude_code = 0,
  codex = 1,
  antigravity_gemini = 2,
  antigravity_claude = 3,
};

// An extra account's id with the target run for it.
using AccountTarget = std::pair<std::string, StartTarget>;

inline constexpr StartTarget kAllTargets[] = {StartTarget::claude_code, StartTarget::codex,
                                              StartTarget::antigravity_gemini,
                                              StartTarget::antigravity_claude};

enum class WakeOutcome : std::uint8_t {
  ok = 0,
  exit = 1,
  timeout = 2,
  not_ready = 3,
  no_start = 4
};

enum class WakeReason : std::uint8_t {
  model_unsupported = 0,
  signed_out = 1,
  limit = 2,
  network = 3,
};

// Members in this order, also in JSON.
struct TargetResult {
  StartTarget target = StartTarget::claude_code;
  WakeOutcome outcome = WakeOutcome::ok;
  std::optional<std::int32_t> code;  // -1 where the process ended without one
  std::optional<WakeReason> reason;
  std::optional<std::string> model;
  std::optional<std::string> account;  // an extra account's id; none for the tool's own sign-in

  bool operator==(const TargetResult&) const = default;
};

// A target that was not run because its tool is not ready: no code, reason, model or account.
TargetResult not_ready_result(StartTarget target);

// "claudeCode", "codex", "antigravityGemini", "antigravityClaude".
std::string_view target_text(StartTarget target);
// Appends the name as a JSON string.
void target_name(StartTarget target, std::string& out);
// Exact, case-sensitive; anything else is none.
std::optional<StartTarget> target_from_name(std::string_view text);

// "claudeCode@claude-2" gives ("claude-2", claudeCode). Only the first "@" splits; the account id
// must be valid and of the target's own tool.
std::optional<AccountTarget> parse_target_id(std::string_view text);

std::string_view wake_reason_text(WakeReason reason);
nlohmann::json wake_reason_json(WakeReason reason);
std::string_view wake_code_text(WakeOutcome outcome);
nlohmann::json wake_outcome_json(WakeOutcome outcome);

// Appends the results as one compact JSON array; absent fields are left out, never null.
void write_start_results(std::string& out, const std::vector<TargetResult>& results);

}  // namespace aviary::wake
